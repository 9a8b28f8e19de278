// The setup card drawn in a headless frame with a kit's long caption: the caption gives
// way so that the percentage and the time stay inside the card.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <string>

#include "launcher/screen.h"
#include "launcher/state.h"
#include "overlay/overlay_vk.h"
#include "tests/support/headless_frame.h"

namespace nx::launcher {
namespace {

TEST(ProgressCard, ALongCaptionStaysInsideTheCard) {
  for (const std::string& caption : {std::string(600, 'C'), std::string(16000, '#') + "\r", std::string("Translating")}) {
    State st;
    {
      std::lock_guard lock(st.job.mutex);
      st.job.caption = caption;
    }
    st.job.progress.store(0.5f);
    State* before = g.exchange(&st);
    test::begin_headless_window("##card_test", ImGuiWindowFlags_NoBackground);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int from = list->VtxBuffer.Size;
    const ImVec2 min(40, 100), max(1240, 400);
    progress_card(list, min, max);
    float left = 1e9f, right = -1e9f;
    for (int i = from; i < list->VtxBuffer.Size; ++i) {
      left = std::min(left, list->VtxBuffer[i].pos.x);
      right = std::max(right, list->VtxBuffer[i].pos.x);
    }
    const int drawn = list->VtxBuffer.Size - from;
    ImGui::End();
    ImGui::Render();
    g.store(before);
    SCOPED_TRACE(caption.size());
    EXPECT_GE(left, min.x - 1);
    EXPECT_LE(right, max.x + 1);
    EXPECT_LT(drawn, 8000);
  }
}

}  // namespace
}  // namespace nx::launcher
