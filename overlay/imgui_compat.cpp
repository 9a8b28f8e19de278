/*
 * Feeds Windows virtual-key, mouse, character and gamepad input into Dear ImGui's older IO arrays
 * (KeyMap, KeysDown, MouseDown, NavInputs), and wraps internal navigation and focus calls for the
 * overlay. The queue_* functions add events, and apply_queued drains them. It lets each key or
 * mouse button change state at most once per call, so a press and a release queued in one frame
 * are both seen. g_queued_down holds the state the library will have once the queue is drained,
 * and it decides which keys are worth queueing. release_all drops the queue and all held state.
 * The navigation helpers read and change the current ImGui context, so one must exist.
 */
#include "overlay/imgui_compat.h"

#include <bitset>
#include <cmath>
#include <deque>

#include <imgui_internal.h>

namespace nx::overlay::compat {

namespace {

// Windows virtual-key codes.
constexpr int kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11,
              kVkMenu = 0x12, kVkEscape = 0x1B, kVkSpace = 0x20, kVkPrior = 0x21, kVkNext = 0x22,
              kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28,
              kVkInsert = 0x2D, kVkDelete = 0x2E;
// Size of the key state kept here; queue_key drops any code outside 1..511.
constexpr int kKeys = 512;
// Read by the launcher's shortcuts besides the library's named keys.
constexpr int kVkF5 = 0x74, kVkLeftControl = 0xA2;

struct Pending {
  // code holds the key, the mouse button (0 or 1) or the character; x and y hold a mouse position,
  // and y alone holds the wheel notches.
  enum Kind { kKey, kMove, kButton, kWheel, kChar } kind;
  int code = 0;
  bool down = false;
  float x = 0, y = 0;
};

std::deque<Pending> g_waiting;
// Of those, the key and mouse button changes.
int g_presses_waiting = 0;
// Keys down as queued (the library's view once everything waiting is in).
std::bitset<kKeys> g_queued_down;

// Keys nothing reads need not queue: a key changes once a frame, so a flood of them
// would hold up every key pressed after it for as many frames as it has changes. The
// letters the library names are its Ctrl shortcuts in text fields (text itself comes
// as characters).
bool read_by_anyone(int virtual_key, bool down) {
  // A release is queued only when its press was queued, so no key is left held down in the
  // library.
  if (!down) return g_queued_down[size_t(virtual_key)];
  switch (virtual_key) {
    case 'A': case 'C': case 'V': case 'X': case 'Y': case 'Z':
      // Ctrl letters count only while a Ctrl key is queued down; kVkLeftControl + 1 is the right
      // Ctrl.
      return g_queued_down[kVkControl] || g_queued_down[kVkLeftControl] || g_queued_down[kVkLeftControl + 1];
    case kVkShift: case kVkControl: case kVkMenu: case kVkF5: return true;
    default: break;
  }
  // The left and right Shift, Ctrl and Alt.
  if (virtual_key >= 0xA0 && virtual_key <= 0xA5) return true;
  // Otherwise the key counts only when the library's key map names it.
  const int* map = ImGui::GetIO().KeyMap;
  for (int k = 0; k < ImGuiKey_COUNT; ++k)
    if (map[k] == virtual_key) return true;
  return false;
}

ImGuiIO& io() { return ImGui::GetIO(); }

// Bit `bit` of the pad's button mask.
bool stick(std::uint64_t buttons, int bit) { return (buttons >> bit) & 1; }

}  // namespace

const char* library_version() { return ImGui::GetVersion(); }

// Maps the library's named keys to the virtual-key codes that queue_key takes and KeysDown is
// indexed by; both Enter keys share kVkReturn.
void setup_io() {
  ImGuiIO& o = io();
  int* map = o.KeyMap;
  map[ImGuiKey_Tab] = kVkTab;
  map[ImGuiKey_LeftArrow] = kVkLeft;
  map[ImGuiKey_RightArrow] = kVkRight;
  map[ImGuiKey_UpArrow] = kVkUp;
  map[ImGuiKey_DownArrow] = kVkDown;
  map[ImGuiKey_PageUp] = kVkPrior;
  map[ImGuiKey_PageDown] = kVkNext;
  map[ImGuiKey_Home] = kVkHome;
  map[ImGuiKey_End] = kVkEnd;
  map[ImGuiKey_Insert] = kVkInsert;
  map[ImGuiKey_Delete] = kVkDelete;
  map[ImGuiKey_Backspace] = kVkBack;
  map[ImGuiKey_Space] = kVkSpace;
  map[ImGuiKey_Enter] = kVkReturn;
  map[ImGuiKey_Escape] = kVkEscape;
  map[ImGuiKey_KeyPadEnter] = kVkReturn;
  map[ImGuiKey_A] = 'A';
  map[ImGuiKey_C] = 'C';
  map[ImGuiKey_V] = 'V';
  map[ImGuiKey_X] = 'X';
  map[ImGuiKey_Y] = 'Y';
  map[ImGuiKey_Z] = 'Z';
  o.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  o.BackendFlags |= ImGuiBackendFlags_HasGamepad;
}

void queue_key(int virtual_key, bool down) {
  // Code 0 and codes from 512 up are dropped, which keeps the bitset and KeysDown indexes in
  // range.
  if (virtual_key <= 0 || virtual_key >= kKeys || !read_by_anyone(virtual_key, down)) return;
  g_queued_down[size_t(virtual_key)] = down;
  g_waiting.push_back({Pending::kKey, virtual_key, down});
  ++g_presses_waiting;
}
void queue_mouse_move(float x, float y) { g_waiting.push_back({Pending::kMove, 0, false, x, y}); }
void queue_mouse_button(int button, bool down) {
  // Only buttons 0 and 1 are kept, matching the two-bit change set in apply_queued.
  if (button < 0 || button > 1) return;
  g_waiting.push_back({Pending::kButton, button, down});
  ++g_presses_waiting;
}
void queue_wheel(float notches) { g_waiting.push_back({Pending::kWheel, 0, false, 0, notches}); }
void queue_char(unsigned code_point) { g_waiting.push_back({Pending::kChar, int(code_point)}); }

void apply_queued() {
  ImGuiIO& o = io();
  std::bitset<kKeys> keys_changed;
  std::bitset<2> buttons_changed;
  while (!g_waiting.empty()) {
    const Pending& p = g_waiting.front();
    if (p.kind == Pending::kKey) {
      // An event that leaves the key as it is is still consumed. One that would change a key
      // already changed in this call stops the drain and leaves it, with everything after it, for
      // the next call. Example: with A down then A up queued, the first call applies the press and
      // the second the release.
      if (o.KeysDown[p.code] != p.down) {
        if (keys_changed[p.code]) break;
        keys_changed[p.code] = true;
        o.KeysDown[p.code] = p.down;
      }
      // The modifier flags follow only the generic codes; the left and right codes set just
      // KeysDown.
      if (p.code == kVkShift) o.KeyShift = p.down;
      if (p.code == kVkControl) o.KeyCtrl = p.down;
      if (p.code == kVkMenu) o.KeyAlt = p.down;
    } else if (p.kind == Pending::kButton) {
      if (o.MouseDown[p.code] != p.down) {
        if (buttons_changed[p.code]) break;
        buttons_changed[p.code] = true;
        o.MouseDown[p.code] = p.down;
      }
    } else if (p.kind == Pending::kMove) {
      // A move after a button change in this frame would move the click: it waits.
      if (buttons_changed.any()) break;
      o.MousePos = ImVec2(p.x, p.y);
    } else if (p.kind == Pending::kWheel) {
      // Wheel notches add up across the events drained in one call.
      o.MouseWheel += p.y;
    } else {
      o.AddInputCharacter(unsigned(p.code));
    }
    // Only key and button events were counted when queued, so only they are taken off the count.
    if (p.kind == Pending::kKey || p.kind == Pending::kButton) --g_presses_waiting;
    g_waiting.pop_front();
  }
}

void release_all() {
  g_waiting.clear();
  g_presses_waiting = 0;
  g_queued_down.reset();
  ImGuiIO& o = io();
  for (bool& k : o.KeysDown) k = false;
  for (bool& b : o.MouseDown) b = false;
  o.KeyShift = o.KeyCtrl = o.KeyAlt = o.KeySuper = false;
}

int presses_waiting() { return g_presses_waiting; }

// Buttons are bits of the mask: 0-3 activate, cancel, input and menu; 8-9 slow and fast tweak;
// 12-15 d-pad left, up, right and down. Every nav input is zeroed first, so each call sets the
// whole pad state.
void set_pad(std::uint64_t buttons, std::int32_t lx, std::int32_t ly) {
  float* nav = io().NavInputs;
  for (int i = 0; i < ImGuiNavInput_COUNT; ++i) nav[i] = 0;
  nav[ImGuiNavInput_Activate] = stick(buttons, 0) ? 1.f : 0.f;
  nav[ImGuiNavInput_Cancel] = stick(buttons, 1) ? 1.f : 0.f;
  nav[ImGuiNavInput_Input] = stick(buttons, 2) ? 1.f : 0.f;
  nav[ImGuiNavInput_Menu] = stick(buttons, 3) ? 1.f : 0.f;
  nav[ImGuiNavInput_TweakSlow] = stick(buttons, 8) ? 1.f : 0.f;
  nav[ImGuiNavInput_TweakFast] = stick(buttons, 9) ? 1.f : 0.f;
  nav[ImGuiNavInput_DpadLeft] = stick(buttons, 12) ? 1.f : 0.f;
  nav[ImGuiNavInput_DpadUp] = stick(buttons, 13) ? 1.f : 0.f;
  nav[ImGuiNavInput_DpadRight] = stick(buttons, 14) ? 1.f : 0.f;
  nav[ImGuiNavInput_DpadDown] = stick(buttons, 15) ? 1.f : 0.f;
  // 1.86's stick scrolls and moves no cursor: past the dead zone it also counts as the
  // d-pad.
  const float x = float(lx) / 32767.f, y = float(ly) / 32767.f;
  if (x < -0.3f) nav[ImGuiNavInput_LStickLeft] = nav[ImGuiNavInput_DpadLeft] = 1.f;
  if (x > 0.3f) nav[ImGuiNavInput_LStickRight] = nav[ImGuiNavInput_DpadRight] = 1.f;
  if (y < -0.3f) nav[ImGuiNavInput_LStickDown] = nav[ImGuiNavInput_DpadDown] = 1.f;
  if (y > 0.3f) nav[ImGuiNavInput_LStickUp] = nav[ImGuiNavInput_DpadUp] = 1.f;
  if (x < -0.3f) nav[ImGuiNavInput_LStickLeft] = std::fmax(-x, 0.f);
  if (x > 0.3f) nav[ImGuiNavInput_LStickRight] = std::fmax(x, 0.f);
  if (y < -0.3f) nav[ImGuiNavInput_LStickDown] = std::fmax(-y, 0.f);
  if (y > 0.3f) nav[ImGuiNavInput_LStickUp] = std::fmax(y, 0.f);
}

// Left and right repeat while held, from the pad or the arrow key; down_pressed fires only on the
// press itself.
bool left_pressed() {
  return ImGui::IsNavInputTest(ImGuiNavInput_DpadLeft, ImGuiInputReadMode_Repeat) ||
         ImGui::IsKeyPressed(kVkLeft, true);
}

bool right_pressed() {
  return ImGui::IsNavInputTest(ImGuiNavInput_DpadRight, ImGuiInputReadMode_Repeat) ||
         ImGui::IsKeyPressed(kVkRight, true);
}

bool down_pressed() {
  return ImGui::IsNavInputTest(ImGuiNavInput_DpadDown, ImGuiInputReadMode_Pressed) ||
         ImGui::IsKeyPressed(kVkDown, false);
}

// Cancels a move request in progress only when it goes left or right, leaving vertical navigation
// alone.
void cancel_nav_move() {
  ImGuiContext& g = *GImGui;
  if ((g.NavMoveScoringItems || g.NavMoveSubmitted) && (g.NavMoveDir == ImGuiDir_Left || g.NavMoveDir == ImGuiDir_Right))
    ImGui::NavMoveRequestCancel();
}

void cancel_any_nav_move() {
  ImGuiContext& g = *GImGui;
  if (g.NavMoveScoringItems || g.NavMoveSubmitted) ImGui::NavMoveRequestCancel();
}

void cancel_down_move() {
  ImGuiContext& g = *GImGui;
  if ((g.NavMoveScoringItems || g.NavMoveSubmitted) && g.NavMoveDir == ImGuiDir_Down) ImGui::NavMoveRequestCancel();
}

// Moves keyboard and pad focus to id in the current window, shows the nav cursor and stops mouse
// hover from taking over.
void focus_item(ImGuiID id) {
  ImGuiContext& g = *GImGui;
  ImGui::SetFocusID(id, g.CurrentWindow);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

void focus_item_at(ImGuiID id, ImVec2 min, ImVec2 max) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  focus_item(id);
  const ImVec2 at = window->Pos;
  // NavRectRel is relative to the window position, so the given screen-space rectangle is offset
  // by window->Pos.
  window->NavRectRel[g.NavLayer] = ImRect(min.x - at.x, min.y - at.y, max.x - at.x, max.y - at.y);
}

void send_to_back() { ImGui::BringWindowToDisplayBack(GImGui->CurrentWindow); }

bool nav_cursor_visible() { return !GImGui->NavDisableHighlight; }
bool item_focused() { return ImGui::IsItemFocused(); }
ImGuiID last_item_id() { return GImGui->LastItemData.ID; }

// Registers a non-navigable item over the rectangle and lets it take the mouse hover there.
void mouse_cover(const char* id, ImVec2 min, ImVec2 max) {
  const ImGuiID item = ImGui::GetID(id);
  const ImRect bb(min, max);
  if (ImGui::ItemAdd(bb, item, nullptr, ImGuiItemFlags_NoNav)) ImGui::ItemHoverable(bb, item);
}

// Checks every popup at every level, not just those under the current window.
bool any_popup_open() { return ImGui::IsPopupOpen(ImGuiID(0), ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

void set_colour(ImGuiStyle& style, Colour which, const ImVec4& value) {
  switch (which) {
    case Colour::kNavCursor: style.Colors[ImGuiCol_NavHighlight] = value; break;
    case Colour::kTabSelected: style.Colors[ImGuiCol_TabActive] = value; break;
    case Colour::kTabDimmed: style.Colors[ImGuiCol_TabUnfocused] = value; break;
    case Colour::kTabDimmedSelected: style.Colors[ImGuiCol_TabUnfocusedActive] = value; break;
  }
}

// 0 and anything outside 0..16 give 0; 1..16 map in table order, for example 5 gives kVkDown.
int virtual_key_of(int key) {
  static constexpr int kCodes[17] = {0,        kVkTab,  kVkLeft,   kVkRight, kVkUp,    kVkDown,
                                     kVkPrior, kVkNext, kVkHome,   kVkEnd,   kVkReturn, kVkEscape,
                                     kVkBack,  kVkDelete, kVkSpace, kVkShift, kVkControl};
  return key >= 0 && key <= 16 ? kCodes[key] : 0;
}

}  // namespace nx::overlay::compat
