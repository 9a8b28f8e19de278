// The launcher's Updates page: this copy's version and what the updater can do now.
#include "launcher/update/page_updates.h"

#include <imgui.h>

#include "launcher/screen.h"
#include "launcher/update/update_install.h"
#include "overlay/option_rows.h"
#include "overlay/outside_text.h"
#include "overlay/overlay_ui.h"
#include "platform/os/shell.h"

namespace nx::launcher {

// update_page is a pure mapping from an updater snapshot to rows, a note and a progress flag, with
// no ImGui calls. page_updates draws whatever it returns, so every state's wording and row order
// are decided here.
UpdatePage update_page(St st, const std::string& message, const std::string& managed, const uc_release& release,
                       const std::string& phase) {
  UpdatePage page;
  auto row = [&](const char* label, std::string value, std::string description, bool disabled, bool highlight,
                 UpdateRow::Act act) {
    page.rows.push_back({label, std::move(value), std::move(description), disabled, highlight, act});
  };
  switch (st) {
    case St::not_set_up:
      row("Updates", "Not set up",
          "This build has no release repository set (update.ini next to the program), so it doesn't check for "
          "updates.",
          true, false, UpdateRow::kNone);
      break;
    case St::managed:
      row("Updates", managed,
          managed + " installed this copy of Tessarine and keeps it up to date, so Tessarine Update stays out of its "
                    "way: two updaters on one folder would fight over its files.",
          true, false, UpdateRow::kNone);
      break;
    case St::checking:
      row("Checking...", "", "Asking GitHub for the newest release.", true, false, UpdateRow::kNone);
      break;
    case St::available: {
      const std::string html = release.html_url;
      // Shifting by 20 rounds the size down to whole MiB: 52,428,800 bytes shows "50 MB", and an
      // asset under 1 MiB shows "0 MB".
      row("Update now", std::string("Version ") + release.version,
          std::string("Downloads ") + release.asset_name + " (" + std::to_string(release.size >> 20) + " MB" +
              "), checks it, installs it over this copy and restarts. Your saves, settings, mods and the game set up "
              "from your files stay as they are; the game code is built again only if the new version needs it.",
          false, true, UpdateRow::kUpdate);
      // The address comes from the release answer and goes to the system's opener.
      if (!html.empty() && allowed_url(html))
        row("What's new", "", "The release's notes, in your browser.", false, false, UpdateRow::kNotes);
      break;
    }
    case St::downloading:
    case St::restarting:
      // Downloading and restarting add no rows: the page shows only the version row, then the
      // progress label and bar.
      page.progress = true;
      // While downloading, the label is the updater's phase text as given.
      page.progress_label = st == St::restarting ? "Restarting..." : phase;
      break;
    // Every other state, including newest and error, offers the check row. Its description quotes
    // the last message when there is one, and only newest or error also repeat that message as the
    // page note.
    default:
      row("Check for updates", "",
          message.empty() ? "Ask GitHub for the newest release." : "Last check: " + message + ".", false, false,
          UpdateRow::kCheck);
      if (st == St::newest || st == St::error) page.note = message;
      break;
  }
  return page;
}

void page_updates(float scale) {
  namespace rows = overlay::rows;
  St st;
  std::string message, managed, phase;
  uc_release release;
  {
    // All fields are copied under the lock, so the page draws one consistent snapshot without
    // holding the mutex. The progress fraction is an atomic read taken separately afterwards.
    std::lock_guard lock(update::g.mu);
    st = update::g.st;
    message = update::g.message;
    managed = update::g.managed;
    release = update::g.release;
    phase = update::g.phase;
  }
  const float fraction = update::g.progress.load();
  const UpdatePage page = update_page(st, message, managed, release, phase);
  rows::begin("##updates", ImGui::GetContentRegionAvail().y);
  rows::section("Tessarine Update");
  rows::action("This version", current_version().c_str(), "The version of Tessarine you have.", true, false);
  for (const UpdateRow& r : page.rows) {
    // A disabled row is still drawn; disable_next applies to the following action only.
    if (r.disabled) rows::disable_next();
    if (rows::action(r.label.c_str(), r.value.c_str(), r.description.c_str(), true, r.highlight)) {
      if (r.act == UpdateRow::kCheck) start(false);
      else if (r.act == UpdateRow::kUpdate) start(true);
      else if (r.act == UpdateRow::kNotes) plat::open_folder(release.html_url);
    }
  }
  if (!page.note.empty()) rows::page_note(page.note.c_str());
  rows::end();
  // The progress area goes below the rows, after rows::end, and only when the page asked for it.
  if (!page.progress) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::TextUnformatted(overlay::fit_line(page.progress_label, w).c_str());
  // The bar starts 50*scale below the label's top, is 24*scale tall and spans 54% of the width. At
  // scale 1 with w = 1000 it runs from (x, y+50) to (x+540, y+74).
  overlay::ui::progress_bar(list, ImVec2(at.x, at.y + 50 * scale), ImVec2(at.x + 0.54f * w, at.y + 74 * scale),
                            fraction, 1);
}

}  // namespace nx::launcher
