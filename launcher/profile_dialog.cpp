// The profile dialog of the Settings page: the profile the game starts with, names,
// icons, new profiles and copies of save data between profiles.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "launcher/profile_icon.h"
#include "launcher/screen.h"
#include "launcher/update/updates.h"
#include "overlay/outside_text.h"
#include "platform/os/plat.h"
#include "platform/os/shell.h"
#include "services/profiles.h"

namespace nx::launcher {

namespace {

// A built-in icon choice: the button's label and its colour components in 0..1.
struct Builtin {
  const char* name;
  float r, g, b;
};
// Drawn as two lines of three; an entry's position n is the N that profile_dialog writes as
// "builtin:N".
constexpr Builtin kBuiltins[6] = {{"Blue diamond", 0.27f, 0.53f, 0.90f}, {"Coral circle", 0.94f, 0.47f, 0.37f},
                                  {"Green cross", 0.35f, 0.71f, 0.55f},  {"Purple diamond", 0.65f, 0.44f, 0.81f},
                                  {"Gold circle", 0.91f, 0.68f, 0.27f},  {"Teal cross", 0.25f, 0.71f, 0.75f}};

// Filled by the image picker's callback and taken by the dialog on a later frame, both under
// g_image_lock.
std::mutex g_image_lock;  // guards g_picked_image
std::string g_picked_image;

// Truncates src to size - 1 bytes and always zero-terminates, so size must be at least 1; for
// example, a 40-byte nickname in the 32-byte name buffer keeps 31 bytes.
void copy_cut(char* dst, std::size_t size, const std::string& src) {
  const std::size_t n = std::min(src.size(), size - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// A message that may quote names and paths, wrapped and bounded.
void wrapped(const std::string& message) {
  // An empty message draws nothing, not even a blank wrapped line.
  if (message.empty()) return;
  // A wrap position of 0 wraps at the right edge of the current window.
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(overlay::clean_text(message, 600, true).c_str());
  ImGui::PopTextWrapPos();
}

// Returns true only on the frame a row is clicked, with *index set to that row. An out-of-range
// index is reset to 0 first, so an empty database shows an empty preview and no rows.
bool combo(const char* label, int* index, const profiles::Database& db) {
  bool changed = false;
  const int count = int(db.users.size());
  if (*index < 0 || *index >= count) *index = 0;
  // Nicknames are names: drawn as text (cut to the box), never read as labels with IDs.
  const float room = ImGui::CalcItemWidth() - ImGui::GetFrameHeight() - 2 * ImGui::GetStyle().FramePadding.x;
  // room is the combo's width less its arrow button and both frame paddings.
  const std::string shown = count ? overlay::fit_line(db.users[std::size_t(*index)].nickname, room) : "";
  if (ImGui::BeginCombo(label, shown.c_str(), ImGuiComboFlags_None)) {
    for (int j = 0; j < count; ++j) {
      // Each row gets its own ID under the shared "##profile" label, so two profiles with the same
      // nickname stay distinct rows.
      ImGui::PushID(j);
      // The row's top-left corner is taken before the Selectable advances the cursor, so the name
      // can be drawn over the row afterwards.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      if (ImGui::Selectable("##profile", j == *index)) {
        *index = j;
        changed = true;
      }
      // The name is cut to the width of the Selectable just laid out.
      const std::string name = overlay::fit_line(db.users[std::size_t(j)].nickname, ImGui::GetItemRectSize().x);
      ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), name.c_str());
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

}  // namespace

// Called every frame while Settings is shown, with open true only on the frame the Profiles row is
// clicked; that frame reloads the database and opens the modal. The form lives in statics, so
// edits survive between frames. Every change is made on a copy of db and adopted only when
// profiles::save succeeds.
void profile_dialog(bool open) {
  static profiles::Database db;
  // edited is the profile shown in the form; copy_from and copy_to belong to the copy popup.
  static int edited = 0, copy_from = 0, copy_to = 1;
  static char name[32] = {};
  static char icon[1024] = {};
  static std::string message;
  const std::filesystem::path root = u8(plat::data_root());
  // Refills the name and icon fields from db.users[edited], discarding unsaved edits.
  auto load_edited = [&] {
    const profiles::User& u = db.users[std::size_t(edited)];
    copy_cut(name, sizeof name, u.nickname);
    copy_cut(icon, sizeof icon, u.icon);
  };
  // On failure, import_profile_icon leaves u unchanged and sets message.
  auto import = [&](profiles::User& u) { return import_profile_icon(root, icon, u, message); };

  if (open) {
    db = profiles::load(root);
    edited = copy_from = int(db.selected);
    // For example, with 3 users and selected 0, copy_to is 1; with selected 2 it is 0. With a
    // single user both are 0, so Confirm copy stays disabled.
    copy_to = db.users.size() >= 2 && db.selected == 0 ? 1 : 0;
    load_edited();
    message = db.writable ? "" : "Profile file is invalid or unreadable; it will not be overwritten.";
    ImGui::OpenPopup("Profiles");
  }
  ImGui::SetNextWindowSize(ImVec2(720, 540), ImGuiCond_Appearing);
  // Returns on any frame the modal is not open, including after Close.
  if (!ImGui::BeginPopupModal("Profiles", nullptr, ImGuiWindowFlags_NoSavedSettings)) return;
  // Keeps edited valid after db was replaced by a load or save.
  if (edited < 0 || std::size_t(edited) >= db.users.size()) edited = 0;

  ImGui::TextUnformatted("Choose the profile used when the game starts.");
  // Switching profiles reloads the form, so an unsaved name or icon edit is dropped.
  if (combo("Profile", &edited, db)) {
    load_edited();
    message.clear();
  }
  ImGui::InputText("Name", name, sizeof name);
  {
    std::lock_guard lock(g_image_lock);
    // A picked path replaces the icon text once; clearing it stops later frames from applying it
    // again.
    if (!g_picked_image.empty()) {
      copy_cut(icon, sizeof icon, g_picked_image);
      g_picked_image.clear();
    }
  }
  ImGui::TextUnformatted(overlay::fit_line(std::string("Icon: ") + (icon[0] ? icon : "None"),
                                           ImGui::GetContentRegionAvail().x).c_str());
  if (ImGui::Button("Choose image...")) {
    // The callback only stores the path under the lock; the next frame copies it into icon.
    plat::pick_image([](std::string path) {
      std::lock_guard lock(g_image_lock);
      g_picked_image = std::move(path);
    });
  }
  ImGui::SameLine();
  // An empty icon text is stored as no icon by import_profile_icon.
  if (ImGui::Button("No icon")) icon[0] = 0;
  ImGui::TextUnformatted("Original icons:");
  for (int n = 0; n < 6; ++n) {
    if (n % 3 != 0) ImGui::SameLine();
    const Builtin& b = kBuiltins[n];
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(b.r, b.g, b.b, 1));
    // "builtin:n" is kept as text by import_profile_icon, without reading any file.
    if (ImGui::Button(b.name)) std::snprintf(icon, sizeof icon, "builtin:%d", n);
    ImGui::PopStyleColor();
  }
  ImGui::TextWrapped("Images are cropped to a square and converted to 256x256 JPEG.");

  bool stop = false;  // a failed icon import ends the dialog's drawing for this frame
  if (ImGui::Button("Save changes")) {
    if (name[0] == 0) {
      message = "Enter a name.";
    } else {
      // Working on a copy leaves db as it was if the import or the save fails.
      profiles::Database copy = db;
      profiles::User& u = copy.users[std::size_t(edited)];
      u.nickname = name;
      // import_profile_icon names its file after u's id, which already exists here.
      if (!import(u)) {
        stop = true;
      } else if (profiles::save(root, copy)) {
        db = copy;
        message = "Profile saved.";
      } else {
        message = "Could not save profiles.";
      }
    }
  }
  if (!stop) {
    ImGui::SameLine();
    if (ImGui::Button("Use this profile")) {
      profiles::Database copy = db;
      // The selection is stored as an index into users.
      copy.selected = u64(edited);
      if (profiles::save(root, copy)) {
        db = copy;
        message = "Selected for the next launch.";
      } else {
        message = "Could not save profiles.";
      }
    }
    ImGui::SameLine();
    const bool full = db.users.size() >= std::size_t(profiles::kMaxUsers);
    if (full) ImGui::BeginDisabled();
    if (ImGui::Button("Add profile")) {
      if (name[0] == 0) {
        message = "Enter a name.";
      } else {
        // The new user has its id before the import, so its icon file is named after that id.
        profiles::User u = profiles::make_user(db, name);
        if (!import(u)) {
          stop = true;
        } else {
          profiles::Database copy = db;
          copy.users.push_back(u);
          if (profiles::save(root, copy)) {
            db = copy;
            // The form moves to the new profile, which is last in the list.
            edited = int(db.users.size()) - 1;
            load_edited();
            message = "Profile created; select it to play.";
          } else {
            message = "Could not save profiles.";
          }
        }
      }
    }
    if (full) ImGui::EndDisabled();
  }
  // After a failed import the rest of the dialog is skipped for this frame, but the EndPopup that
  // pairs with BeginPopupModal still runs.
  if (stop) {
    ImGui::EndPopup();
    return;
  }

  ImGui::Separator();
  // An out-of-range selection shows an empty name.
  ImGui::TextUnformatted(
      overlay::fit_line("Selected: " + (db.selected < db.users.size() ? db.users[std::size_t(db.selected)].nickname : ""),
                        ImGui::GetContentRegionAvail().x)
          .c_str());
  wrapped(message);
  // Copying needs a source and a different destination, so at least two profiles.
  const bool single = db.users.size() < 2;
  if (single) ImGui::BeginDisabled();
  if (ImGui::Button("Copy saves...")) {
    // Cleared so that the popup shows only this copy's result.
    message.clear();
    ImGui::OpenPopup("Copy saves");
  }
  if (single) ImGui::EndDisabled();
  // The copy popup opens above Profiles and is drawn inside it, before the outer EndPopup.
  if (ImGui::BeginPopupModal("Copy saves", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    combo("From", &copy_from, db);
    combo("To", &copy_to, db);
    ImGui::TextWrapped("Close any running game before copying. The destination's existing save will be backed up.");
    // Both combos can still choose the same profile; only the confirm button is disabled then.
    const bool same = copy_from == copy_to;
    if (same) ImGui::BeginDisabled();
    if (ImGui::Button("Confirm copy")) {
      // Both indices are in range here, because combo clamps them when drawing.
      const profiles::User& from = db.users[std::size_t(copy_from)];
      const profiles::User& to = db.users[std::size_t(copy_to)];
      std::filesystem::path backup;
      std::string error;
      if (profiles::copy_save(root, from, to, backup, error)) {
        message = "Save copied from " + from.nickname + " to " + to.nickname + ".";
        // The backup is named only when copy_save returned a path.
        if (!backup.empty()) message += " Backup: " + str(backup);
        // Closes only the copy popup; its result stays in message under the Profiles dialog.
        ImGui::CloseCurrentPopup();
      } else {
        // The error stays in the copy popup, which remains open for another try.
        message = error;
      }
    }
    if (same) ImGui::EndDisabled();
    wrapped(message);
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  // The statics keep their values after Close, but the next open reloads them all from disk.
  if (ImGui::Button("Close")) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace nx::launcher
