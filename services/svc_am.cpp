// "appletOE" and everything opened through it. Handlers run under the IPC lock, so the
// applet state and the logged values need no lock of their own.
#include "services/svc_am.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/output_info.h"
#include "platform/os/plat.h"
#include "platform/os/window/window_size.h"
#include "runtime/kernel.h"
#include "runtime/log.h"
#include "runtime/service.h"
#include "services/display_settings.h"
#include "services/svc_account.h"

namespace nx {

namespace {

struct AppletState {
  std::deque<u32> messages{std::begin(kInitialAppletMessages), std::end(kInitialAppletMessages)};
  std::shared_ptr<EventState> message_event = std::make_shared<EventState>();
};

AppletState& applet() {
  static AppletState state;
  return state;
}

u32 event_handle(std::shared_ptr<EventState> state) { return handle_add(std::make_shared<KEvent>(std::move(state))); }

// A new event on a fresh flag that nothing ever signals.
u32 idle_event(IpcCtx& ctx) {
  ctx.out_copy.push_back(event_handle(std::make_shared<EventState>()));
  return 0;
}

u32 nothing(IpcCtx&) { return 0; }

std::shared_ptr<Service> open(const char* name, void (*configure)(Service&)) {
  auto s = std::make_shared<Service>(name);
  if (configure) configure(*s);
  return s;
}

Handler opens(const char* name, void (*configure)(Service&)) {
  return [name, configure](IpcCtx& ctx) {
    ctx.out_objects.push_back(open(name, configure));
    return 0u;
  };
}

struct Size {
  u32 width, height;
};

// The table size of presets 1..9; preset 6 (native) reports the native render width
// at 16:9, the size the rest of the system renders that preset at.
Size preset_size(int preset, bool handheld) {
  switch (preset) {
    case 1: return {1280, 720};
    case 2: return {1600, 900};
    case 3: return {1920, 1080};
    case 4: return {2560, 1440};
    case 5: return {3840, 2160};
    case 6: {
      u32 w = g_native_width.load(std::memory_order_relaxed);
      return {w, (w * 9 + 8) / 16};
    }
    case 7: return {960, 540};
    case 8: return {854, 480};
    case 9: return {640, 360};
    default: return handheld ? Size{1280, 720} : Size{1920, 1080};
  }
}

u32 default_display_resolution(IpcCtx& ctx, bool handheld) {
  static const bool wide_guest_resolution = plat::env("NX_ORBEL_WIDE_GUEST_RES").has_value();
  static int logged_preset = -1;
  static u32 logged_width = 0, logged_height = 0;
  int p = g_internal_resolution_preset.load(std::memory_order_relaxed);
  if (p < 0 || p > 9) p = 0;
  Size size = preset_size(p, handheld);
  if (wide_guest_resolution) {
    unsigned w = 0, h = 0;
    plat::window_size(w, h);
    if (w != 0 && h != 0) {
      u64 e = (u64(size.height) * w + h / 2) / h;
      if (e * 9 >= u64(size.height) * 16) {
        size.width = u32(e);
        if (size.width != logged_width || size.height != logged_height) {
          log("am: experimental wide guest resolution %ux%u (host %ux%u)", size.width, size.height, w, h);
          logged_width = size.width;
          logged_height = size.height;
        }
      }
    }
  }
  if (p != logged_preset) {
    log("am: GetDefaultDisplayResolution preset %d -> %ux%u", p, size.width, size.height);
    logged_preset = p;
  }
  ctx.push<u32>(size.width);
  ctx.push<u32>(size.height);
  return 0;
}

void common_state_getter(Service& s) {
  static const bool handheld = plat::env("NX_HANDHELD").has_value();
  s.handlers[0] = [](IpcCtx& ctx) {
    AppletState& a = applet();
    a.message_event->signaled.store(!a.messages.empty());
    ctx.out_copy.push_back(event_handle(a.message_event));
    return 0u;
  };
  s.handlers[1] = [](IpcCtx& ctx) {
    AppletState& a = applet();
    if (a.messages.empty()) {
      a.message_event->signaled.store(false);
      return kResultNoAppletMessage;
    }
    ctx.push<u32>(a.messages.front());
    a.messages.pop_front();
    if (a.messages.empty()) a.message_event->signaled.store(false);
    return 0u;
  };
  s.handlers[5] = [](IpcCtx& ctx) {
    ctx.push<u8>(handheld ? 0 : 1);
    return 0u;
  };
  s.handlers[6] = [](IpcCtx& ctx) {
    ctx.push<u32>(handheld ? 0 : 1);
    return 0u;
  };
  s.handlers[9] = [](IpcCtx& ctx) {
    ctx.push<u8>(1);
    return 0u;
  };
  s.handlers[60] = [](IpcCtx& ctx) { return default_display_resolution(ctx, handheld); };
  s.handlers[61] = idle_event;
}

void self_controller(Service& s) {
  s.handlers[0] = nothing;
  for (u32 id : {19u, 50u, 71u, 110u}) s.handlers[id] = idle_event;
  s.handlers[40] = [](IpcCtx& ctx) {
    ctx.push<u64>(1);
    return 0u;
  };
  s.handlers[62] = nothing;
}

void window_controller(Service& s) {
  s.handlers[1] = [](IpcCtx& ctx) {
    ctx.push<u64>(0x51);
    return 0u;
  };
}

u32 pop_launch_parameter(IpcCtx& ctx) {
  static bool popped = false;
  if (ctx.size < 4 || ctx.arg<u32>(0) != kLaunchParameterPreselectedUser || popped) return kResultNoLaunchParameter;
  popped = true;
  ctx.out_objects.push_back(preselected_user_storage());
  return 0;
}

u32 desired_language(IpcCtx& ctx) {
  static u64 logged_code = 0;
  const char* text = game_language_text(g_game_language.load(std::memory_order_relaxed));
  u64 code = pack_language_code(text);
  ctx.push(code);
  if (code != logged_code) {
    log("oe: GetDesiredLanguage -> %s", text);
    logged_code = code;
  }
  return 0;
}

u32 display_version(IpcCtx& ctx) {
  static const std::string ver = [] {
    std::string v = launcher::inspect_output_dir(std::filesystem::path(plat::data_root()), "", "").version;
    return v.empty() || v.size() > 15 ? std::string("1.0.0") : v;
  }();
  static bool logged = false;
  char reply[16] = {};
  std::memcpy(reply, ver.data(), std::min<std::size_t>(ver.size(), 15));
  ctx.push(reply);
  if (!logged) {
    log("oe: GetDisplayVersion -> %s", ver.c_str());
    logged = true;
  }
  return 0;
}

void application_functions(Service& s) {
  s.handlers[1] = pop_launch_parameter;
  s.handlers[20] = [](IpcCtx& ctx) {
    ctx.push<u64>(0);
    return 0u;
  };
  s.handlers[21] = desired_language;
  s.handlers[23] = display_version;
  s.handlers[40] = [](IpcCtx& ctx) {
    ctx.push<u8>(0);
    return 0u;
  };
  s.handlers[50] = [](IpcCtx& ctx) {
    ctx.push<u64>(0x1234);
    ctx.push<u64>(0x5678);
    return 0u;
  };
  s.handlers[130] = idle_event;
  s.handlers[210] = nothing;
}

void application_proxy(Service& s) {
  s.handlers[0] = opens("ICommonStateGetter", common_state_getter);
  s.handlers[1] = opens("ISelfController", self_controller);
  s.handlers[2] = opens("IWindowController", window_controller);
  s.handlers[3] = opens("IAudioController", nullptr);
  s.handlers[4] = opens("IDisplayController", nullptr);
  s.handlers[10] = opens("IProcessWindingController", nullptr);
  s.handlers[11] = opens("ILibraryAppletCreator", nullptr);
  s.handlers[20] = opens("IApplicationFunctions", application_functions);
  s.handlers[1000] = opens("IDebugFunctions", nullptr);
}

ServiceRegistrar reg_applet_oe("appletOE", [] {
  auto s = std::make_shared<Service>("appletOE");
  s->handlers[0] = opens("IApplicationProxy", application_proxy);
  return s;
});

}  // namespace

}  // namespace nx
