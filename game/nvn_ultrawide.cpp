#include "game/nvn_ultrawide.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_texture.h"
#include "platform/os/plat.h"
#include "platform/os/window/window_size.h"
#include "runtime/log.h"

namespace nx::nvn {

u8 g_uw_wide = 0;

namespace {

constexpr double kSixteenNine = 16.0 / 9.0;

bool starts_with_zero(const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '0'; }

}  // namespace

float uw_factor_of(const char* value, unsigned window_w, unsigned window_h, double* aspect_out) {
  if (!value || !*value || value[0] == '0') return 1.0f;
  unsigned w = 0, h = 0;
  const bool size = (std::sscanf(value, "%ux%u", &w, &h) == 2 && h != 0) ||
                    (std::sscanf(value, "%u:%u", &w, &h) == 2 && h != 0);
  if (!size) w = window_w, h = window_h;
  const double aspect = h ? double(w) / double(h) : 0.0;
  const double d = aspect / kSixteenNine;
  float f = d < double(1.02f) ? 1.0f : float(d);
  if (f > 3.0f) f = 3.0f;
  if (aspect_out) *aspect_out = aspect;
  return f;
}

float uw_factor() {
  static const float k = [] {
    const std::optional<std::string> v = plat::env("NX_ULTRAWIDE");
    if (!v || v->empty() || (*v)[0] == '0') return 1.0f;
    unsigned w = 0, h = 0;
    plat::window_size(w, h);
    double aspect = 0;
    const float f = uw_factor_of(v->c_str(), w, h, &aspect);
    log("nvn: ultrawide: display aspect %.4f, render targets widened by %.4f", aspect, f);
    return f;
  }();
  return k;
}

bool uw_is_target(const Texture& t) {
  if (!(uw_factor() > 1.0f) || t.target != 1 || (t.flags & 4) || t.width < 16 || t.height < 9) return false;
  const double aspect = double(t.width) / double(t.height);
  return std::fabs(aspect - kSixteenNine) / kSixteenNine <= 0.03;
}

u32 uw_host_width(const Texture& texture, float scale) {
  const double m = uw_is_target(texture) ? double(uw_factor()) : 1.0;
  const double w = std::round(m * (double(scale) * double(texture.width)));
  return w < 1 ? 1u : u32(w);
}

bool uw_fragcoord_x_on() {
  static const bool off = starts_with_zero(plat::env("NX_UW_FRAGCOORD_X"));
  return uw_factor() > 1.0f && !off;
}

void uw_ui_vertex_shader(const ShaderInfo* vs) {
  if (!vs) return;
  // The mark lives in the shared record; only the thread that sets it logs.
  std::atomic_ref<u8> mark(const_cast<ShaderInfo*>(vs)->ui_mark);
  if (mark.load(std::memory_order_relaxed) == 0 && mark.exchange(1) == 0) log("nvn: ultrawide: UI vertex shader %s", vs->key.c_str());
}

bool uw_is_ui_vertex_shader(const ShaderInfo* vs) {
  return vs && std::atomic_ref<u8>(const_cast<ShaderInfo*>(vs)->ui_mark).load(std::memory_order_relaxed) != 0;
}

bool uw_vs_scaled(const ShaderInfo* vs) {
  if (!vs) return false;
  if (vs->scaled_state) return vs->scaled_state == 2;
  static const std::string off = plat::env("NX_UW_NOSCALE").value_or("");
  static const std::string only = plat::env("NX_UW_SCALE").value_or("");
  bool d = false;
  for (const DescriptorBinding& b : vs->reflection.bindings)
    if (b.type == 6 && b.name != "support_buffer") d = true;
  if (!off.empty() && off.find(vs->key) != std::string::npos) d = false;
  if (!only.empty()) d = only.find(vs->key) != std::string::npos;
  // Every thread decides alike: a plain store is enough.
  const_cast<ShaderInfo*>(vs)->scaled_state = u8(d + 1);
  return d;
}

}  // namespace nx::nvn
