// Toasts: short messages in the lower right corner, posted from any thread.
#include <algorithm>
#include <deque>
#include <mutex>
#include <string>

#include "overlay/outside_text.h"
#include "overlay/overlay_ui.h"
#include "platform/os/plat.h"

namespace nx::overlay::ui {

namespace {

// ns is the monotonic time of the post, or of the last repost of the same text; the fade and slide
// are timed from it.
struct Notice {
  std::string text;
  std::uint64_t ns = 0;
};

// Guards g_notices, which any thread may post to; g_taken is read without it on the presenting
// thread.
std::mutex g_notice_lock;
std::deque<Notice> g_notices;
// The notices this frame draws (the presenting thread's).
std::deque<Notice> g_taken;

// 3.2 s: the drawing fades out from 2.7 s over half a second, reaching zero exactly here.
constexpr std::uint64_t kLife = 3'200'000'000ull;

}  // namespace

void notify(const char* raw) {
  // Null or empty text posts nothing.
  if (!raw || !*raw) return;
  // A notice may name a device or a file: a few wrapped lines at most.
  const std::string cleaned = clean_text(raw, 240);
  const char* text = cleaned.c_str();
  const std::uint64_t now = plat::monotonic_ns();
  std::lock_guard<std::mutex> lock(g_notice_lock);
  for (Notice& n : g_notices)
    if (n.text == text) {
      n.ns = now;
      return;
    }
  // The deque keeps posting order, so the trim below drops the oldest first, leaving at most
  // three.
  g_notices.push_back({text, now});
  while (g_notices.size() > 3) g_notices.pop_front();
}

bool notices_active() {
  const std::uint64_t now = plat::monotonic_ns();
  std::lock_guard<std::mutex> lock(g_notice_lock);
  while (!g_notices.empty() && now - g_notices.front().ns > kLife) g_notices.pop_front();
  return !g_notices.empty();
}

void take_notices() {
  std::lock_guard<std::mutex> lock(g_notice_lock);
  // A copy under the lock, so measuring glyphs and drawing run without holding it and both see the
  // same set.
  g_taken = g_notices;
}

bool notices_have_glyphs() {
  for (const Notice& n : g_taken)
    if (!has_glyphs(n.text.c_str())) return false;
  return true;
}

void draw_notices(float height) {
  const std::deque<Notice>& copy = g_taken;
  if (copy.empty()) return;
  const std::uint64_t now = plat::monotonic_ns();
  const float s = scale_for(height);
  ImDrawList* list = ImGui::GetForegroundDrawList();
  ImFont* font = body() ? body() : ImGui::GetFont();
  const float size = 0.9f * ImGui::GetFontSize();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float right = display.x - 28 * s;
  float bottom = display.y - 28 * s;
  // Newest first, at the bottom; each older notice stacks above the previous one, with a 10 px gap
  // at 1080p.
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
    // A clock reading earlier than the post counts as zero age.
    const float t = now > it->ns ? float(double(now - it->ns) / 1e9) : 0.f;
    const float e = smoothstep(t / 0.22f);
    const float o = t > 2.7f ? 1.f - smoothstep((t - 2.7f) * 2) : 1.f;
    const float a = std::min(o, e);
    const ImVec2 ts = font->CalcTextSizeA(size, 1e9f, 640 * s, it->text.c_str());
    const float w = ts.x + 42 * s, h = ts.y + 25.6f * s;
    // Slides in from 40 px to the right over 0.22 s: at 1080p, at t = 0.11 s, e = 0.5 and the
    // offset is 20 px.
    const float slide = (1 - e) * 40 * s;
    const ImVec2 p0(right - w + slide, bottom - h), p1(right + slide, bottom);
    list->AddRectFilled(p0, p1, fade(kTheme.panel2, a * 0.95f), 10 * s);
    list->AddRectFilled(p0, ImVec2(p0.x + 5 * s, p1.y), fade(kTheme.accent, a), 10 * s,
                        ImDrawFlags_RoundCornersLeft);
    list->AddText(font, size, ImVec2(p0.x + 21 * s, p0.y + 12.8f * s), fade(kTheme.text, a), it->text.c_str(),
                  nullptr, 640 * s);
    bottom = p0.y - 10 * s;
  }
}

}  // namespace nx::overlay::ui
