#include "tests/support/screen.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os/plat.h"
#include "platform/os/settings/pc_settings.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace nx::test {

namespace {

std::string g_fbdir;

u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

}  // namespace

bool start_display(u32 w, u32 h, std::string& why) {
  static bool started = false;
  if (started) return true;
  if (!file_exists("/usr/bin/Xvfb")) {
    why = "Xvfb is not installed (apt package xvfb)";
    return false;
  }
  // Dumps of an earlier run would pass for this run's.
  std::filesystem::remove_all(plat::data_root() + "/frames");
  g_fbdir = plat::data_root() + "/screen";
  plat::make_dirs(g_fbdir);
  // Xvfb picks a free display itself and writes its number to the pipe.
  int fds[2];
  if (pipe(fds) != 0) {
    why = "pipe failed";
    return false;
  }
  const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
  const std::string fd = std::to_string(fds[1]);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Ends with the test, however the test ends; SIGTERM lets it remove its lock file.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    std::freopen("/dev/null", "w", stderr);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-fbdir",
          g_fbdir.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    why = "fork failed";
    return false;
  }
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty() || !wait_until([&] { return file_exists(g_fbdir + "/Xvfb_screen0"); })) {
    why = "Xvfb did not start";
    return false;
  }
  const std::string display = ":" + number;
  plat::export_env("DISPLAY", display);
  started = true;
  plat::g_pc_settings.update([&](plat::PcMenuState& s) {
    s.width = s32(w);
    s.height = s32(h);
  });
  return true;
}

bool read_screen(Picture& out) {
  // Read whole at once: screen tests read it every few frames, beside the renderer.
  const std::string text = read_file(g_fbdir + "/Xvfb_screen0");
  const auto* f = reinterpret_cast<const u8*>(text.data());
  if (text.size() < 100) return false;
  const u32 header = be32(&f[0]);
  const u32 width = be32(&f[16]), height = be32(&f[20]);
  const u32 bpp = be32(&f[44]), stride = be32(&f[48]), ncolors = be32(&f[76]);
  const u64 start = header + u64(ncolors) * 12;
  if (bpp != 32 || start + u64(stride) * height > text.size()) return false;
  out.width = width;
  out.height = height;
  out.rgb.assign(u64(width) * height * 3, 0);
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      const u8* s = &f[start + u64(y) * stride + x * 4];  // B, G, R, X
      u8* d = &out.rgb[(u64(y) * width + x) * 3];
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  return true;
}

bool read_dump(u64 number, Picture& out) {
  if (number == 0) {
    // The latest game frame.
    for (u64 n = 1; n < 1000; ++n) {
      char probe[32];
      std::snprintf(probe, sizeof probe, "/frames/%05llu.ppm", (unsigned long long)n);
      if (file_exists(plat::data_root() + probe)) number = n;
    }
  }
  char name[32];
  std::snprintf(name, sizeof name, "/frames/%05llu.ppm", (unsigned long long)number);
  std::ifstream in(plat::data_root() + name, std::ios::binary);
  std::string magic;
  u32 w = 0, h = 0, max = 0;
  if (!(in >> magic >> w >> h >> max) || magic != "P6") return false;
  in.get();
  out.width = w;
  out.height = h;
  out.rgb.assign(u64(w) * h * 3, 0);
  return bool(in.read(reinterpret_cast<char*>(out.rgb.data()), std::streamsize(out.rgb.size())));
}

void save_png(const Picture& p, const std::string& name) {
  const std::string path = plat::env("NX_LOG").value_or("/tmp/x.log") + "." + name + ".png";
  stbi_write_png(path.c_str(), int(p.width), int(p.height), 3, p.rgb.data(), int(p.width * 3));
  std::fprintf(stderr, "picture written to %s\n", path.c_str());
}

}  // namespace nx::test
