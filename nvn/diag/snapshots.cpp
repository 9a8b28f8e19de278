// Draw snapshots: the first colour target copied right after a chosen draw inside the
// submission's own command buffer, written to the "frames" folder once that submission
// has completed.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "nvn/diag/diag_parse.h"
#include "nvn/diag/dump_scratch.h"
#include "nvn/nvn_debug.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn {

namespace {

using ull = unsigned long long;

// Scratch memory the snapshots of one submission may hold: a follow of thousands of
// draws on a large target would otherwise run the host out of memory.
constexpr u64 kSnapBytesCap = u64(512) << 20;

struct Snap {
  Scratch scratch;
  u32 width = 0, height = 0;
  u64 id = 0;
  u32 format = 0;  // 0: 8-bit RGBA for a PPM; else the VkFormat of a raw copy
};

std::vector<Snap> g_snaps;
u64 g_snap_bytes = 0;
bool g_snaps_capped = false;

bool raw_snapshot_format(VkFormat f) {
  return f == VK_FORMAT_R8G8B8A8_UNORM || f == VK_FORMAT_R16G16_SFLOAT || f == VK_FORMAT_R32_UINT ||
         f == VK_FORMAT_R32_SFLOAT;
}

void free_snaps() {
  for (Snap& s : g_snaps) free_scratch(s.scratch);
  g_snaps.clear();
  g_snap_bytes = 0;
  g_snaps_capped = false;
}

}  // namespace

namespace {
const std::vector<u64>& snap_draws() {
  static const std::vector<u64> list = parse_number_list(plat::env("NX_SNAP_DRAWS").value_or(""), 10);
  return list;
}
}  // namespace

bool debug_snap_draws_on() { return !snap_draws().empty(); }

bool debug_snap_wanted(u64 draw_number) {
  const std::vector<u64>& list = snap_draws();
  return !list.empty() && std::find(list.begin(), list.end(), draw_number) != list.end();
}

void debug_snapshot(VkCommandBuffer cb, GpuImage& image, u64 id) {
  static const std::optional<Crop> crop = [] {
    const auto v = plat::env("NX_SNAP_CROP");
    return v ? parse_crop(*v) : std::nullopt;
  }();
  static const bool raw_wanted = plat::env("NX_SNAP_RAW").has_value();
  if (!image.image || !(image.aspect & VK_IMAGE_ASPECT_COLOR_BIT)) return;
  const bool raw = raw_wanted && raw_snapshot_format(image.format);
  if (!raw) {
    if (const char* why = blit_refusal(image.format)) {
      log("nvn: snapshot %llx skipped: VkFormat %u is %s", ull(id), u32(image.format), why);
      return;
    }
  }
  const Region r = crop_region(crop, image.width, image.height);
  const u64 bytes = u64(r.w) * r.h * 8;  // the scratch image and buffer
  if (g_snap_bytes + bytes > kSnapBytesCap) {
    if (!g_snaps_capped) log("nvn: snapshots over 512 MiB in one submission: the rest are dropped");
    g_snaps_capped = true;
    return;
  }
  Snap s;
  if (!make_scratch(s.scratch, r.w, r.h)) {
    free_scratch(s.scratch);
    return;
  }
  s.width = r.w;
  s.height = r.h;
  s.id = id;
  s.format = raw ? u32(image.format) : 0;
  const VkImageLayout was = image.layout;
  transition(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  record_scratch_copy(cb, image, r, s.scratch, raw);
  if (was != VK_IMAGE_LAYOUT_UNDEFINED) transition(cb, image, was);
  g_snap_bytes += bytes;
  g_snaps.push_back(s);
}

bool debug_snapshots_pending() { return !g_snaps.empty(); }

void debug_snapshots_write() {
  for (const Snap& s : g_snaps) {
    if (s.format == 0)
      write_ppm(s.scratch, s.width, s.height, 0, s.id);
    else
      write_raw(s.scratch, s.width, s.height, s.format, 0, s.id);
  }
  free_snaps();
}

void debug_snapshots_drop() { free_snaps(); }

}  // namespace nx::nvn
