// The GPU diagnostics tests' fixture: two programs of known keys that cover the whole
// target (A samples slot 0, B writes green), a grey target and a red source, and the
// pictures the dumps and snapshots leave in the data folder's "frames" folder.
#pragma once
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "tests/replay/uw_fixture.h"
#include "tests/support/present_fixture.h"

namespace nx::test {

// Programs whose keys the entries name: A samples slot 0, B writes green.
constexpr const char* kFsA = "8e449de889b11533";
constexpr const char* kFsB = "8217c12a3e2415d5";
constexpr const char* kVs = "a629693f8086f89c";

class GpuDiag : public UwFixture {
 protected:
  void SetUp() override;
  std::string new_log();
  // A grey 16 x 16 target and a red 4 x 4 source; draws fill triangles and write all
  // four channels (a zeroed replay state's polygon mode 0 would draw points).
  void make_textures();
  // make_textures, then the commands that set a cleared 16 x 16 depth target whose test
  // ("never") every draw fails; the replay state's depth test is set so.
  std::vector<nvn::Cmd> depth_never_start();
  // A texture at `address` of an NVN format, w x h, with these bytes as its level 0.
  u64 texture_with(u64 address, u32 w, u32 h, u32 nvn_format, const std::vector<u8>& bytes, bool target = false);

  u64 a_ = 0, b_ = 0, target_ = 0, source_ = 0;
  size_t log_at_ = 0;
};

// The NVN format the device makes as `format` (0 when none).
u32 nvn_format_of(VkFormat format);
// The data folder's "frames" folder, emptied and removed.
std::string frames_dir();
void clear_frames();
std::vector<u8> file_bytes(const std::string& path);
// A P6 PPM as the dumps write it.
bool read_ppm(const std::string& path, Picture& out);
// The picture of an image's texels as 8-bit RGB (R8G8B8A8 read back).
Picture picture_of(const std::vector<u32>& texels, u32 width, u32 height);
// Pixels differing by more than `tolerance`; both pictures kept as PNG when any do.
u64 pictures_differ(const Picture& got, const Picture& want, int tolerance, const std::string& name);

}  // namespace nx::test
