#include "tests/texture/texture_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/child.h"

namespace nx::test {

std::vector<u8> make_test_image(u32 width, u32 height, u32 seed) {
  std::vector<u8> img(u64(width) * height * 4);
  std::mt19937 rng(seed);
  const u32 hw = width / 2, hh = height / 2;
  for (u32 y = 0; y < height; ++y) {
    for (u32 x = 0; x < width; ++x) {
      u8* p = &img[(u64(y) * width + x) * 4];
      if (x < hw && y < hh) {  // gradient
        p[0] = u8(x * 255 / (hw ? hw : 1));
        p[1] = u8(y * 255 / (hh ? hh : 1));
        p[2] = u8((x + y) * 3);
        p[3] = 255;
      } else if (x >= hw && y < hh) {  // noise
        u32 r = rng();
        std::memcpy(p, &r, 4);
      } else if (x < hw) {  // hard edges: checker of saturated colours
        bool on = ((x / 3) + (y / 5)) & 1;
        p[0] = on ? 255 : 10;
        p[1] = on ? 20 : 240;
        p[2] = (x % 7) < 3 ? 255 : 0;
        p[3] = on ? 255 : 0;
      } else {  // alpha ramp over a soft colour
        p[0] = u8(200 - y);
        p[1] = u8(x * 2);
        p[2] = 90;
        p[3] = u8((x - hw) * 255 / (width - hw > 1 ? width - hw - 1 : 1));
      }
    }
  }
  return img;
}

void write_tga(const std::string& path, const std::vector<u8>& rgba, u32 width, u32 height) {
  std::string f(18, '\0');
  f[2] = 2;  // uncompressed true colour
  f[12] = char(width & 255);
  f[13] = char(width >> 8);
  f[14] = char(height & 255);
  f[15] = char(height >> 8);
  f[16] = 32;
  f[17] = 0x28;  // 8 alpha bits, top-left origin
  for (u64 i = 0; i < u64(width) * height; ++i) {
    const u8* p = &rgba[i * 4];
    f += char(p[2]);
    f += char(p[1]);
    f += char(p[0]);
    f += char(p[3]);
  }
  write_file(path, f);
}

namespace {
void put32(std::string& s, u32 v) {
  for (int i = 0; i < 4; ++i) s += char(v >> (8 * i) & 255);
}
}  // namespace

std::string dds_file(const char* fourcc, u32 dxgi_format, u32 width, u32 height,
                     const std::vector<u8>& blocks) {
  std::string s = "DDS ";
  put32(s, 124);
  put32(s, 0x1007 | 0x80000);  // caps, height, width, pixel format, linear size
  put32(s, height);
  put32(s, width);
  put32(s, u32(blocks.size()));
  put32(s, 0);
  put32(s, 1);
  s.append(44, '\0');
  put32(s, 32);  // pixel format size
  put32(s, 4);   // four-character code
  s.append(fourcc, 4);
  s.append(20, '\0');
  put32(s, 0x1000);  // texture
  s.append(16, '\0');
  if (std::strcmp(fourcc, "DX10") == 0) {
    put32(s, dxgi_format);
    put32(s, 3);  // 2D
    put32(s, 0);
    put32(s, 1);
    put32(s, 0);
  }
  s.append(reinterpret_cast<const char*>(blocks.data()), blocks.size());
  return s;
}

std::vector<u8> dds_blocks(const std::string& file, u32& width, u32& height) {
  auto rd = [&](size_t off) {
    u32 v;
    std::memcpy(&v, file.data() + off, 4);
    return v;
  };
  if (file.size() < 128) return {};
  height = rd(12);
  width = rd(16);
  size_t off = file.compare(84, 4, "DX10") == 0 ? 148 : 128;
  return std::vector<u8>(file.begin() + off, file.end());
}

std::vector<PilImage> pillow_decode(const std::vector<std::string>& dds_paths) {
  std::vector<std::string> args = {std::string(NX_SOURCE_DIR) + "/tests/texture/image_to_raw.py"};
  args.insert(args.end(), dds_paths.begin(), dds_paths.end());
  ChildResult r = run_child("/usr/bin/python3", args);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<PilImage> out;
  std::istringstream lines(r.out);
  for (const std::string& p : dds_paths) {
    PilImage im;
    std::getline(lines, im.mode);
    im.bytes = to_bytes(read_file(p + ".raw"));
    out.push_back(std::move(im));
  }
  return out;
}

bool run_parallel(const std::vector<std::vector<std::string>>& commands) {
  // Started from here, not through a helper script: an interpreter's start-up cost more
  // than the tools it ran (most calls run one command).
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex print;
  auto work = [&] {
    for (size_t i = next++; i < commands.size(); i = next++) {
      const std::vector<std::string>& cmd = commands[i];
      if (cmd.empty()) continue;
      const ChildResult r = run_child(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
      if (r.code == 0) continue;
      failed = true;
      std::string line;
      for (const std::string& a : cmd) line += (line.empty() ? "" : " ") + a;
      std::lock_guard<std::mutex> lock(print);
      ADD_FAILURE() << line << " exited " << r.code << "\n" << r.out << r.err;
    }
  };
  const size_t workers = std::min<size_t>({commands.size(), 8, std::max(1u, std::thread::hardware_concurrency())});
  std::vector<std::thread> threads;
  for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  return !failed;
}

std::vector<u8> to_bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

}  // namespace nx::test
