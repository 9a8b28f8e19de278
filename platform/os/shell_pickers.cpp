// The shell's pickers (zenity), opening with the desktop's handler (xdg-open) and
// UTF-16 text. Programs are run directly, never through a shell.
#include <functional>
#include <string>
#include <thread>

#include "platform/os/plat.h"
#include "platform/os/shell.h"
#include "platform/os/spawn.h"
#include "runtime/log.h"

namespace nx::plat {

namespace {

// zenity's answer: the path on its one output line, "" on cancel or failure.
std::string run_picker(const std::vector<std::string>& args) {
  // run_capture gives -1 when zenity could not be started; that case alone is logged.
  std::string out;
  int code = run_capture("zenity", args, out);
  if (code == -1) nx::log("shell: the file picker (zenity) could not be started");
  // Any nonzero exit, including a cancel, yields "".
  if (code != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Trailing line ends are stripped; output still spanning several lines is refused rather than
  // guessed at.
  return out.find('\n') == std::string::npos ? out : "";
}

void start_picker(std::vector<std::string> args, std::function<void(std::string)> done) {
  // The thread is detached and owns moved copies of args and done, so the caller's objects may go
  // away at once; done runs on this thread.
  std::thread([args = std::move(args), done = std::move(done)] {
    std::string path = run_picker(args);
    if (done) done(path);
  }).detach();
}

}  // namespace

void pick_folder(const std::string& title, const std::string& start_folder, std::function<void(std::string)> done) {
  std::vector<std::string> args{"--file-selection", "--directory", "--title=" + title};
  // A trailing slash makes zenity open the folder itself rather than select it.
  if (!start_folder.empty())
    args.push_back("--filename=" + start_folder + (start_folder.back() == '/' ? "" : "/"));
  start_picker(std::move(args), std::move(done));
}

void pick_image(std::function<void(std::string)> done) {
  start_picker({"--file-selection", "--file-filter=Images | *.jpg *.jpeg *.png"}, std::move(done));
}

void open_folder(const std::string& target) {
  // Anything not starting with "http" is taken as a folder and created before it is opened.
  if (target.rfind("http", 0) != 0) make_dirs(target);
  if (!start_detached("xdg-open", {target}, "/")) nx::log("shell: cannot open %s", target.c_str());
}

std::u16string utf16(const std::string& text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::uint32_t cp;
    std::size_t len;
    std::uint32_t min;
    if (c < 0x80) {
      cp = c, len = 1, min = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t k = 1;
    // Example: "é" is C3 A9, giving cp 3, then (3 << 6) | 0x29 = 0xE9. The loop stops at the first
    // byte that is not a continuation byte, so k counts the bytes the bad sequence used.
    for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
    // min rejects overlong forms such as C0 80 (cp 0 < 0x80); surrogates and values past U+10FFFF
    // are refused too, and each bad sequence yields one U+FFFD.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      i += k;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // Example: U+1F600 becomes 0xF600 after subtracting 0x10000, giving D83D (0xD800 + 0x3D)
      // then DE00 (0xDC00 + 0x200).
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

}  // namespace nx::plat
