// The one adapter between the overlay and Dear ImGui 1.86: what newer versions of the
// library do for us (an input-event queue, gamepad keys, key ownership, focus, colour
// names) written over what 1.86 offers.
#pragma once
#include <cstdint>

#include <imgui.h>

namespace nx::overlay::compat {

// The child-window flag that lets navigation cross into a child as one list.
inline constexpr ImGuiWindowFlags kChildNavFlattened = ImGuiWindowFlags_NavFlattened;

// The library's own version text.
const char* library_version();
// Once per context: the named keys' virtual-key codes, navigation and gamepad flags.
void setup_io();

// Input handed on to the library, in arrival order. It reaches io a frame at a time:
// events go in until a key or mouse button would change twice in one frame (1.86 sees
// only the state at the frame's start, so a press and its release in one frame would be
// lost); the rest waits for the next frame.
void queue_key(int virtual_key, bool down);
void queue_mouse_move(float x, float y);
void queue_mouse_button(int button, bool down);
void queue_wheel(float notches);
void queue_char(unsigned code_point);
// Moves what fits into this frame into io; call before NewFrame.
void apply_queued();
// Releases every key and mouse button in the library and drops what waits.
void release_all();
// Key and mouse button changes still waiting for a later frame (characters, moves and
// the wheel never wait long: they change nothing twice).
int presses_waiting();

// Player 1's pad as navigation inputs (A activate, B cancel, X input, Y menu, d-pad;
// the left stick past 0.3 also raises the d-pad inputs). Call before NewFrame.
void set_pad(std::uint64_t buttons, std::int32_t lx, std::int32_t ly);

// Directional presses for a row that owns Left/Right.
bool left_pressed();
bool right_pressed();
bool down_pressed();
// Cancels the navigation move the library has pending (the row took Left/Right).
void cancel_nav_move();
// Cancels a pending move in any direction (the rows set the focus themselves).
void cancel_any_nav_move();
// Cancels a pending downward move (the focus is on the last row of a list).
void cancel_down_move();
// Gives the navigation focus to `id` in the current window and shows the cursor.
void focus_item(ImGuiID id);
// The same for an item submitted earlier in the frame, at [min, max] on screen: the
// next move starts from there.
void focus_item_at(ImGuiID id, ImVec2 min, ImVec2 max);
// Puts the current window behind every other window in the drawing order.
void send_to_back();
bool nav_cursor_visible();
bool item_focused();
// The identifier of the item submitted last.
ImGuiID last_item_id();
bool any_popup_open();
// An item over [min, max] on screen that takes the mouse's hover and clicks from the
// items after it and nothing else: no size in the layout, no navigation.
void mouse_cover(const char* id, ImVec2 min, ImVec2 max);

// Style colours under their newer names.
enum class Colour { kNavCursor, kTabSelected, kTabDimmed, kTabDimmedSelected };
void set_colour(ImGuiStyle& style, Colour which, const ImVec4& value);

// Windows virtual-key codes the overlay keys stand for (Key 1..16), 0 for others.
int virtual_key_of(int key);

}  // namespace nx::overlay::compat
