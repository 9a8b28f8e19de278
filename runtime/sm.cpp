#include "runtime/sm.h"

#include <cstring>

#include "runtime/kernel.h"
#include "runtime/log.h"
#include "runtime/session.h"

namespace nx {

SmService::SmService() : Service("sm:") {
  handlers[0] = [](IpcCtx&) { return 0u; };
  handlers[1] = [](IpcCtx& ctx) {
    // The name is the payload's first 8 bytes, zero-padded; fewer when it is shorter.
    char name[9] = {};
    u64 n = ctx.size < 8 ? ctx.size : 8;
    if (n) std::memcpy(name, ctx.data, n);
    log("sm: GetService(%s)", name);
    ctx.out_objects.push_back(make_service(name));
    return 0u;
  };
}

u32 ipc_connect(const char* name, u64* handle_out) {
  log("ConnectToNamedPort(%s)", name);
  std::shared_ptr<Service> service;
  if (std::strcmp(name, "sm:") == 0) service = std::make_shared<SmService>();
  else service = make_service(name);
  *handle_out = new_session_handle(std::move(service));
  return 0;
}

}  // namespace nx
