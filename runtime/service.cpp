#include "runtime/service.h"

#include <unordered_map>

#include "runtime/log.h"

namespace nx {
namespace {

// Function-local, so registrars in any file's static initialisers find it made.
std::unordered_map<std::string, ServiceFactory>& factories() {
  static std::unordered_map<std::string, ServiceFactory> f;
  return f;
}

}  // namespace

u32 Service::handle(IpcCtx& ctx) {
  auto it = handlers.find(ctx.cmd);
  if (it == handlers.end()) {
    log("ipc: %s cmd %u not implemented (stub ok)", name.c_str(), ctx.cmd);
    return 0;
  }
  return it->second(ctx);
}

void register_service(const std::string& name, ServiceFactory factory) {
  factories()[name] = std::move(factory);
}

std::shared_ptr<Service> make_service(const std::string& name) {
  auto& f = factories();
  auto it = f.find(name);
  if (it != f.end()) return it->second();
  log("ipc: no implementation for service '%s', using a stub", name.c_str());
  return std::make_shared<Service>(name);
}

}  // namespace nx
