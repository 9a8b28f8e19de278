// A headless Dear ImGui frame for the tests that draw the overlay's or the launcher's
// pieces: 1280x720, optionally with one undecorated window filling it.
#pragma once

#include <imgui.h>

#include "overlay/imgui_compat.h"
#include "overlay/overlay_vk.h"

namespace nx::test {

// Starts a frame `dt` seconds after the last; `queued_keys` applies the keys queued
// through overlay::compat first.
inline void new_headless_frame(float dt = 1.f / 60, bool queued_keys = false) {
  overlay::ensure_context();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = dt;
  if (queued_keys) overlay::compat::apply_queued();
  ImGui::NewFrame();
}

// Starts a frame and a window `name` filling it, without decoration and with `flags`.
inline void begin_headless_window(const char* name, ImGuiWindowFlags flags = 0, bool queued_keys = false) {
  new_headless_frame(1.f / 60, queued_keys);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1280, 720));
  ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration | flags);
}

}  // namespace nx::test
