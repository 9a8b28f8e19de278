// The NFC figure service "nfp:user": a working service with no reader attached. Its
// user interface initialises and finalises, lists no devices, hands out an
// availability event that never fires, and fails every device operation.
#include <atomic>
#include <cstring>
#include <memory>

#include "runtime/kernel.h"
#include "runtime/service.h"
#include "services/svc_misc_buffer.h"

namespace nx::nfp {
namespace {

constexpr u32 kResultNoDevice = 0x8073;
constexpr u32 kResultNotInitialised = 0xA073;

// State shared by the handlers of one interface, living as long as it does.
struct UserState {
  std::atomic<bool> initialised{false};
  std::shared_ptr<EventState> availability = std::make_shared<EventState>();
};

std::shared_ptr<Service> make_nfp_user_interface() {
  auto s = std::make_shared<Service>("nfp:IUser");
  auto st = std::make_shared<UserState>();
  s->handlers[0] = [st](IpcCtx&) {
    st->initialised = true;
    return 0u;
  };
  s->handlers[1] = [st](IpcCtx&) {
    st->initialised = false;
    return 0u;
  };
  s->handlers[2] = [st](IpcCtx& ctx) {
    if (!st->initialised) return kResultNotInitialised;
    if (const Buffer* out = svc::output_buffer(ctx)) std::memset(svc::guest_bytes(out->addr), 0, out->size);
    ctx.push(u32(0));
    return 0u;
  };
  auto device_op = [st](IpcCtx&) { return st->initialised ? kResultNoDevice : kResultNotInitialised; };
  for (u32 id = 3; id <= 25; ++id)
    if (id != 19 && id != 23) s->handlers[id] = device_op;
  s->handlers[19] = [st](IpcCtx& ctx) {
    ctx.push(u32(st->initialised ? 1 : 0));
    return 0u;
  };
  s->handlers[23] = [st](IpcCtx& ctx) {
    if (!st->initialised) return kResultNotInitialised;
    ctx.out_copy.push_back(handle_add(std::make_shared<KEvent>(st->availability)));
    return 0u;
  };
  return s;
}

std::shared_ptr<Service> make_nfp_user_manager() {
  auto s = std::make_shared<Service>("nfp:user");
  s->handlers[0] = [](IpcCtx& ctx) {
    ctx.out_objects.push_back(make_nfp_user_interface());
    return 0u;
  };
  return s;
}

ServiceRegistrar r_nfp_user("nfp:user", make_nfp_user_manager);

}  // namespace
}  // namespace nx::nfp
