// The system settings service "set": the system language from the PC settings, the
// console's language table and the region.
#include "services/svc_settings.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "runtime/service.h"
#include "services/display_settings.h"
#include "services/svc_misc_buffer.h"

namespace nx::settings {
namespace {

constexpr u32 kRegion = 1;

// Writes the first codes of the table into the output buffer, as many as fit and at
// most max, and replies their count.
u32 available(IpcCtx& ctx, u32 max) {
  u32 count = 0;
  if (const Buffer* out = svc::output_buffer(ctx)) {
    count = u32(std::min<u64>(out->size / 8, max));
    for (u32 i = 0; i < count; ++i) {
      u64 code = pack_language(kLanguages[i]);
      std::memcpy(svc::guest_bytes(out->addr) + 8 * i, &code, 8);
    }
  }
  ctx.push(count);
  return 0;
}

std::shared_ptr<Service> make_settings_server() {
  auto s = std::make_shared<Service>("ISettingsServer");
  s->handlers[0] = [](IpcCtx& ctx) {
    ctx.push(game_language_code());
    return 0u;
  };
  s->handlers[1] = [](IpcCtx& ctx) { return available(ctx, 15); };
  s->handlers[2] = [](IpcCtx& ctx) {
    u32 index = ctx.size >= 4 ? ctx.arg<u32>(0) : 0;
    if (index >= kLanguageCount) return kResultLanguageOutOfRange;
    ctx.push(pack_language(kLanguages[index]));
    return 0u;
  };
  s->handlers[3] = [](IpcCtx& ctx) {
    ctx.push(u32(15));
    return 0u;
  };
  s->handlers[4] = [](IpcCtx& ctx) {
    ctx.push(kRegion);
    return 0u;
  };
  s->handlers[5] = [](IpcCtx& ctx) { return available(ctx, kLanguageCount); };
  s->handlers[6] = [](IpcCtx& ctx) {
    ctx.push(kLanguageCount);
    return 0u;
  };
  return s;
}

ServiceRegistrar settings("set", make_settings_server);

}  // namespace
}  // namespace nx::settings
