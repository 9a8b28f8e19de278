// libFuzzer target for the IPC request path: the guest writes every byte of a message,
// so no message may make the runtime read or write outside its buffer, and no
// descriptor may hand a handler memory the guest has not mapped (descriptors into
// 0x30000000..0x3000F000 are mapped; the page after it is not). fuzz/run.sh builds and
// runs it; crashers found here become cases in tests/ipc.
#include <cstring>
#include <vector>

#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/service.h"
#include "runtime/session.h"

namespace nx {
bool g_trace = false;
}

namespace {

nx::ServiceRegistrar g_reg("fz", [] {
  auto s = std::make_shared<nx::Service>("fz");
  s->handlers[1] = [](nx::IpcCtx& ctx) {
    ctx.push<nx::u64>(ctx.arg<nx::u64>(0));
    return 0u;
  };
  s->handlers[2] = [](nx::IpcCtx& ctx) {
    ctx.out_objects.push_back(nx::make_service("fz"));
    ctx.out_copy.assign(ctx.arg<nx::u8>(0) & 31, 0x10000);
    return 0u;
  };
  s->handlers[3] = [](nx::IpcCtx& ctx) {
    ctx.out.assign(ctx.arg<nx::u8>(0) + 100, 1);
    return 0u;
  };
  // Trusts every descriptor's size, as the services do: reads the send buffers and
  // fills the receive buffers whole. Only buffers the IPC layer let through get here.
  s->handlers[4] = [](nx::IpcCtx& ctx) {
    nx::u64 sum = 0;
    for (const auto* list : {&ctx.a, &ctx.x})
      for (const nx::Buffer& b : *list)
        for (nx::u64 i = 0; i < b.size; i++) sum += reinterpret_cast<const volatile nx::u8*>(b.addr)[i];
    for (const auto* list : {&ctx.b, &ctx.c})
      for (const nx::Buffer& b : *list)
        if (b.size) std::memset(reinterpret_cast<void*>(b.addr), int(sum), b.size);
    ctx.push<nx::u64>(sum);
    return 0u;
  };
  return s;
});

// The only guest memory here: pages at a fixed low address (below the sanitizer's
// shadow), mapped in the region map, with an inaccessible page right after them, so a
// descriptor the layer wrongly lets through faults at once.
constexpr nx::u64 kArea = 0x30000000, kAreaMapped = 0xF000, kAreaReserved = 0x10000;

bool area_ready() {
  static const bool ok = [] {
    if (!nx::plat::reserve(kArea, kAreaReserved) || !nx::plat::commit(kArea, kAreaMapped)) return false;
    nx::vm_set(kArea, kAreaMapped, nx::kMemNormal, nx::kPermR | nx::kPermW);
    return true;
  }();
  return ok;
}

}  // namespace

// First byte: bit 0 makes the session a domain first, bits 1-2 pick the buffer size
// (256, the input's own size, or 0x1000), bit 3 turns tracing on. The rest is the
// message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || !area_ready()) return 0;
  uint8_t mode = data[0];
  nx::g_trace = (mode & 8) != 0;
  data++, size--;
  size_t buf_size = (mode >> 1) & 3;
  buf_size = buf_size == 0 ? 256 : buf_size == 1 ? (size < 256 ? 256 : size) : 0x1000;
  std::vector<uint8_t> buf(buf_size);
  std::memcpy(buf.data(), data, size < buf_size ? size : buf_size);

  nx::u32 first = nx::kstate::g_next_handle;
  nx::u32 h = nx::new_session_handle(nx::make_service("fz"));
  nx::CPU cpu{};
  if (mode & 1) {
    // A convert-to-domain control request.
    std::vector<uint8_t> conv(256);
    nx::u32 w[8] = {5, 8, 0, 0, 0x49434653, 0, 0, 0};
    std::memcpy(conv.data(), w, sizeof w);
    nx::ipc_request(cpu, h, reinterpret_cast<nx::u64>(conv.data()), conv.size());
  }
  nx::ipc_request(cpu, h, reinterpret_cast<nx::u64>(buf.data()), buf.size());
  for (nx::u32 i = first; i < nx::kstate::g_next_handle; i++) nx::handle_close(i);
  return 0;
}
