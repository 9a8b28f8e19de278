#include "runtime/sm.h"

#include <cstring>

#include "runtime/log.h"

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

}  // namespace nx
