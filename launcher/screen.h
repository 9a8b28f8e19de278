// The launcher's screen: one Dear ImGui frame of navigation, pages and cards, drawn
// inside the overlay's frame on the launcher's thread, and the texts it shows.
#pragma once
#include <imgui.h>

#include <string>

namespace nx::launcher {

enum class LauncherText : int {
  Play, GameFiles, Settings, Mods, Updates, Quit, Tessarine, About, YourGameFiles, OutputFolder, ExefsFolder,
  RomfsFolder, GameVersion, Choose, UseInPlace, CopyIt, SetUp, SetUpGameFiles, OpenOutputFolder, OpenSettings,
  Folder, OpenModsFolder, Refresh, QuitTessarine, GameFilesReady, NeedsBuildingAgain, NotSetUp, Select, Back,
  Pages, PlayHint, Start, SetUpFirst, Version, ChooseOutputFolder, ChooseExefsFolder, ChooseRomfsFolder,
  UseThisFolder, UseDefaultFolder, UpOneFolder, HomeFolder, Drives, FoldersHere, OtherWays, SystemPicker, Cancel,
  SetUpAgain,
};
inline constexpr int kLauncherTextCount = 47;

// Rows: English, Italian, German, French, Spanish, Korean, Japanese, Arabic, Russian,
// Turkish (menu languages 0 to 9).
extern const char* const kLauncherText[10][kLauncherTextCount];
// The six page names in menu languages 10 to 12.
extern const char* const kNavigationText[3][6];
// Per menu language: the aspect row's label, its description and its first choice.
extern const char* const kAspectText[13][3];

// A text in the given menu language: languages 10 to 12 have only the page names.
const char* lt_in(int language, LauncherText t);
// The same in the current menu language.
const char* lt(LauncherText t);
inline const char* lt(int t) { return lt(LauncherText(t)); }

// The launcher's scale: window height / 1080 within 0.5..3, set by each frame.
extern float g_k;

// Gives the keyboard focus to the current page's first row in the next frame: taken in
// this one, the row would also take the key press that asked for it.
void focus_page_rows();

// The overlay's screen callback.
void screen(float width, float height);
void progress_card(ImDrawList* list, ImVec2 min, ImVec2 max);

// The Game files page, or the built-in browser while it is open.
void page_files();
void browse_open(int target);
// The path, "\" as "/", cut at the front to fit beside the label.
std::string fit_path(const std::string& path, const char* label);
bool folder_has(const std::string& folder, const char* name);
// The picker's result for the browser's target, from any thread.
void picked_folder(int target, std::string path);

// The profile dialog, drawn every frame of the Settings page.
void profile_dialog(bool open);

// The Updates page.
void page_updates(float scale);

}  // namespace nx::launcher
