// Small services the game opens at start-up, answered with fixed values: parental
// controls that never restrict, a log service that drops the guest's messages, the
// performance mode, and no add-on content. None keeps state.
#include <cstdlib>
#include <memory>

#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/service.h"

namespace nx::misc {
namespace {

Handler opens(std::shared_ptr<Service> (*make)()) {
  return [make](IpcCtx& ctx) {
    ctx.out_objects.push_back(make());
    return 0u;
  };
}

std::shared_ptr<Service> parental_control() {
  auto s = std::make_shared<Service>("IParentalControlService");
  s->handlers[1001] = [](IpcCtx&) { return 0u; };  // the check passes
  s->handlers[1403] = [](IpcCtx& ctx) {
    ctx.push(u8(0));  // no restriction
    return 0u;
  };
  return s;
}

std::shared_ptr<Service> pctl(const char* name) {
  auto s = std::make_shared<Service>(name);
  s->handlers[0] = opens(parental_control);
  s->handlers[1] = opens(parental_control);
  return s;
}

// Every log request takes the unimplemented-command path: one line, message dropped.
std::shared_ptr<Service> logger() { return std::make_shared<Service>("ILogger"); }

std::shared_ptr<Service> lm() {
  auto s = std::make_shared<Service>("lm");
  s->handlers[0] = opens(logger);
  return s;
}

std::shared_ptr<Service> apm_session() { return std::make_shared<Service>("ISession"); }

std::shared_ptr<Service> apm() {
  auto s = std::make_shared<Service>("apm");
  s->handlers[0] = opens(apm_session);
  s->handlers[1] = [](IpcCtx& ctx) {
    // Looked up on every request: 0 handheld, 1 docked.
    ctx.push(u32(plat::env("NX_HANDHELD") ? 0 : 1));
    return 0u;
  };
  return s;
}

std::shared_ptr<Service> aoc() {
  auto s = std::make_shared<Service>("aoc:u");
  auto none = [](IpcCtx& ctx) {
    ctx.push(u32(0));
    return 0u;
  };
  s->handlers[2] = none;  // count
  s->handlers[3] = none;  // list: no entries
  s->handlers[7] = none;  // request
  s->handlers[8] = [](IpcCtx& ctx) {
    // An event for add-on content changes that never fires.
    ctx.out_copy.push_back(handle_add(std::make_shared<KEvent>(std::make_shared<EventState>())));
    return 0u;
  };
  return s;
}

ServiceRegistrar r_pctl("pctl", [] { return pctl("pctl"); });
ServiceRegistrar r_pctl_s("pctl:s", [] { return pctl("pctl:s"); });
ServiceRegistrar r_pctl_a("pctl:a", [] { return pctl("pctl:a"); });
ServiceRegistrar r_pctl_r("pctl:r", [] { return pctl("pctl:r"); });
ServiceRegistrar r_lm("lm", lm);
ServiceRegistrar r_apm("apm", apm);
ServiceRegistrar r_aoc("aoc:u", aoc);

}  // namespace
}  // namespace nx::misc
