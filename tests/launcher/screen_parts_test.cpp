// The launcher screen's parts that need no frame: its texts, the path shortening, the
// browser's listing, the Updates page's rows, the profile icon import and the tour switch.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/browse_list.h"
#include "launcher/launcher_start.h"
#include "launcher/profile_icon.h"
#include "launcher/screen.h"
#include "launcher/update/page_updates.h"
#include "platform/os/plat.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;
using namespace nx::launcher;
using nx::test::TempDir;
using nx::test::write_file;

// Languages 0 to 9 must have a non-empty text for every id. In languages 10 to 12 the page names
// are translated while Select stays English. Language 13 gives the English "Play".
TEST(LauncherText, EveryRowHasEveryTextAndLaterLanguagesOnlyPageNames) {
  for (int lang = 0; lang < 10; ++lang)
    for (int t = 0; t < kLauncherTextCount; ++t) {
      ASSERT_NE(kLauncherText[lang][t], nullptr) << lang << " " << t;
      EXPECT_GT(std::strlen(kLauncherText[lang][t]), 0u) << lang << " " << t;
    }
  EXPECT_STREQ(lt_in(0, LauncherText::SetUpAgain), "Set up again");
  EXPECT_STREQ(lt_in(3, LauncherText::Updates), "Mises à jour");
  EXPECT_STREQ(lt_in(11, LauncherText::Play), "开始游戏");
  EXPECT_STREQ(lt_in(12, LauncherText::Quit), "離開");
  EXPECT_STREQ(lt_in(10, LauncherText::GameFiles), "Spelbestanden");
  EXPECT_STREQ(lt_in(11, LauncherText::Select), "Select");  // not a page name: English
  EXPECT_STREQ(lt_in(13, LauncherText::Play), "Play");
  for (int lang = 0; lang < 10; ++lang) EXPECT_STREQ(lt_in(lang, LauncherText::Tessarine), "Tessarine");
}

// fit_text is given a fit predicate, here byte count at most room. For room 16,
// ".../user/games/exefs" (20 bytes) is too long and ".../games/exefs" (15) fits, so whole leading
// segments go first. At room 7 even ".../exefs" (9) is too long, so code points are cut:
// "...xefs". "..." comes back even at room 0, where it does not fit.
TEST(FitPath, CutsAtSlashesThenAtCodePoints) {
  // Widths in bytes: each case fits at most `room` bytes.
  struct Case {
    std::string path;
    std::size_t room;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/home/user/games/exefs", 40, "/home/user/games/exefs"},
      {"/home/user/games/exefs", 16, ".../games/exefs"},
      {"/home/user/games/exefs", 9, ".../exefs"},
      {"/home/user/games/exefs", 7, "...xefs"},
      {"/home/user/games/exefs", 3, "..."},
      {"x", 0, "..."},
      // "é" is two bytes: a cut never starts inside it.
      {"/séé", 5, "...é"},
      {"/séé", 4, "..."},
  };
  for (const Case& c : cases) {
    const std::string got = fit_text(c.path, [&](const std::string& s) { return s.size() <= c.room; });
    EXPECT_EQ(got, c.want) << c.path << " in " << c.room;
    // Whatever the cut, the text stays valid UTF-8 (no continuation byte after "...").
    if (got.size() > 3 && got.rfind("...", 0) == 0) {
      EXPECT_NE(static_cast<unsigned char>(got[3]) & 0xC0, 0x80);
    }
  }
}

// Nine entries are made as folders or links. The plain file "main" is skipped, the symlink to a
// folder counts as "linked", and ".git" and "$RECYCLE.BIN" are dropped, which leaves 7. Sorting
// ignores case, so "Zed" comes after "exefs".
TEST(BrowseList, FoldersOnlyHiddenNamesLeftOutFoldedOrder) {
  TempDir d;
  for (const char* name : {"b", "A", "a", "ab", "$RECYCLE.BIN", ".git", "Zed", "exefs"})
    fs::create_directories(d / name);
  write_file(d / "main", "file, not a folder");
  fs::create_directory_symlink(d / "exefs", d / "linked");
  const std::vector<std::string> got = list_folders(d.path());
  // "A" and "a" fold equal: either order is sorted.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_TRUE((got[0] == "A" && got[1] == "a") || (got[0] == "a" && got[1] == "A"));
  EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()),
            (std::vector<std::string>{"ab", "b", "exefs", "linked", "Zed"}));
  // A missing folder or an empty path gives an empty list rather than an error.
  EXPECT_TRUE(list_folders(d / "missing").empty());
  EXPECT_TRUE(list_folders("").empty());
  EXPECT_EQ(drive_roots().front(), "/");
}

// more is set only when a folder beyond kMaxBrowseEntries exists. Exactly the cap leaves it false,
// and an extra file does not count. Listing an empty path also clears it.
TEST(BrowseList, ListingStopsAtItsCapAndSaysSo) {
  TempDir d;
  for (std::size_t i = 0; i < kMaxBrowseEntries; ++i) fs::create_directory(d / ("f" + std::to_string(i)));
  bool more = true;
  EXPECT_EQ(list_folders(d.path(), &more).size(), kMaxBrowseEntries);
  EXPECT_FALSE(more) << "exactly as many folders as the list holds";
  // A file past the cap is no folder the list leaves out.
  write_file(d / "zz", "");
  EXPECT_EQ(list_folders(d.path(), &more).size(), kMaxBrowseEntries);
  EXPECT_FALSE(more);
  fs::create_directory(d / "one-more");
  EXPECT_EQ(list_folders(d.path(), &more).size(), kMaxBrowseEntries);
  EXPECT_TRUE(more);
  EXPECT_TRUE(list_folders("", &more).empty());
  EXPECT_FALSE(more);
}

namespace {

uc_release release(std::uint64_t size, const char* html) {
  // Value-initialized, so the text fields are empty and the size is zero before the copies.
  uc_release r{};
  std::strcpy(r.version, "0.7.0");
  std::strcpy(r.asset_name, "Tessarine-0.7.0-Linux-x64.zip");
  std::strcpy(r.html_url, html);
  r.size = size;
  return r;
}

}  // namespace

// The arguments are the state, an error text, a value shown by the managed state, the release, and
// a progress label.
TEST(UpdatesPage, RowsPerState) {
  const uc_release none{};
  UpdatePage p = update_page(St::idle, "", "", none, "");
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].label, "Check for updates");
  EXPECT_EQ(p.rows[0].description, "Ask GitHub for the newest release.");
  EXPECT_EQ(p.rows[0].act, UpdateRow::kCheck);
  EXPECT_EQ(p.note, "");

  // A failure: the row says it after "Last check: ", and so does the page note.
  p = update_page(St::error, "the download stopped", "", none, "");
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].description, "Last check: the download stopped.");
  EXPECT_EQ(p.note, "the download stopped");

  // Sizes in whole MiB, rounded down.
  for (auto [size, mb] : {std::pair{1048575ull, "(0 MB)"}, std::pair{5242880ull, "(5 MB)"}}) {
    p = update_page(St::available, "", "", release(size, ""), "");
    ASSERT_EQ(p.rows.size(), 1u) << "no What's new without an address";
    EXPECT_EQ(p.rows[0].label, "Update now");
    EXPECT_TRUE(p.rows[0].highlight);
    EXPECT_EQ(p.rows[0].value, "Version 0.7.0");
    EXPECT_NE(p.rows[0].description.find(std::string("Downloads Tessarine-0.7.0-Linux-x64.zip ") + mb),
              std::string::npos)
        << p.rows[0].description;
  }
  // The notes' address comes from the release answer: only one the updater trusts opens.
  p = update_page(St::available, "", "", release(1, "https://github.com/o/r/releases/tag/v0.7.0"), "");
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[1].label, "What's new");
  EXPECT_EQ(update_page(St::available, "", "", release(1, "file:///etc/passwd"), "").rows.size(), 1u);
  EXPECT_EQ(update_page(St::available, "", "", release(1, "https://evil.example/notes"), "").rows.size(), 1u);

  // While downloading, the page shows a progress bar with the given label instead of rows.
  // Restarting replaces the label.
  p = update_page(St::downloading, "", "", none, "Unpacking");
  EXPECT_TRUE(p.rows.empty());
  EXPECT_TRUE(p.progress);
  EXPECT_EQ(p.progress_label, "Unpacking");
  EXPECT_EQ(update_page(St::restarting, "", "", none, "Installing").progress_label, "Restarting...");
  // The managed state gives one disabled row whose value is the third argument.
  p = update_page(St::managed, "", "Outside Launcher", none, "");
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_TRUE(p.rows[0].disabled);
  EXPECT_EQ(p.rows[0].value, "Outside Launcher");
  EXPECT_TRUE(update_page(St::checking, "", "", none, "").rows[0].disabled);
  EXPECT_EQ(update_page(St::not_set_up, "", "", none, "").rows[0].value, "Not set up");
}

// A 40×30 PNG is imported into a JPEG under user/icons, named by uid_hi and uid_lo as 16 hex
// digits each. No .tmp file is left beside it. The first three bytes are the JPEG start-of-image
// marker.
TEST(ProfileIcon, PictureBecomesAJpegNamedByTheIdAndJunkIsRefused) {
  TempDir d;
  std::vector<unsigned char> rgb(40 * 30 * 3, 200);
  const std::string png = d / "face.png";
  ASSERT_TRUE(stbi_write_png(png.c_str(), 40, 30, 3, rgb.data(), 40 * 3));
  nx::profiles::User u;
  u.uid_hi = 1;
  u.uid_lo = 2;
  std::string message;
  ASSERT_TRUE(import_profile_icon(d.path(), png, u, message)) << message;
  const std::string want = d.path() + "/user/icons/00000000000000010000000000000002.jpg";
  EXPECT_EQ(u.icon, want);
  ASSERT_TRUE(fs::exists(want));
  EXPECT_FALSE(fs::exists(d.path() + "/user/icons/00000000000000010000000000000002.tmp"));
  const std::string jpg = nx::test::read_file(want);
  ASSERT_GE(jpg.size(), 3u);
  EXPECT_EQ(jpg.substr(0, 3), "\xFF\xD8\xFF");

  // When a file cannot be read as an image, the import returns false with a message and leaves
  // both the record and the existing icon file unchanged.
  write_file(d / "notes.png", "not a picture at all");
  nx::profiles::User v = u;
  EXPECT_FALSE(import_profile_icon(d.path(), d / "notes.png", v, message));
  EXPECT_EQ(message, "Could not read image (choose a JPEG or PNG).");
  EXPECT_EQ(v.icon, want);  // the old icon stays, on disk and in the record
  EXPECT_EQ(nx::test::read_file(want), jpg);

  // A "builtin:" name is stored as the icon as given.
  ASSERT_TRUE(import_profile_icon(d.path(), "builtin:5", v, message));
  EXPECT_EQ(v.icon, "builtin:5");
}

// A decimal count is taken as is. Negative, non-numeric and empty values all give 0.
TEST(LauncherTour, FramesPerStep) {
  const std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {"30", 30}, {"1", 1}, {"0", 0}, {"-4", 0}, {"abc", 0}, {"", 0}};
  for (const auto& [text, want] : cases) {
    nx::plat::export_env("NX_LAUNCHER_TOUR", text);
    EXPECT_EQ(tour_frames(), want) << '"' << text << '"';
  }
  // Cleared so that later tests in this process see the empty case, which is 0 frames.
  nx::plat::export_env("NX_LAUNCHER_TOUR", "");
}
