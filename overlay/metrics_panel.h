// The overlay's metrics panel: FPS, 1 % low, game speed and the frame-time graph.
#pragma once

namespace nx::overlay {

// FPS over the newest min(n, 60) intervals and the 1 % low over all n (0 when none).
void metrics_values(const float* intervals_ms, int n, float& fps, float& one_percent_low);
// Draws the panel in the configured corner (inside a Dear ImGui frame).
void draw_metrics(float height);

}  // namespace nx::overlay
