// Explicit texel uploads the guest asks for; the upload side applies them to the image.
#include <cstring>
#include <map>
#include <mutex>

#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/nvn_texture_layout.h"
#include "nvn/front/nvn_texture_pool.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

using ull = unsigned long long;
// Uploads larger than 256 MiB are refused.
constexpr u64 kMaxTexelWrite = 0x10000000;

// True when a * b fits in 64 bits, with the product stored in out.
bool multiply(u64 a, u64 b, u64& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

// Returns the bytes the packed upload needs: width and height rounded up to whole blocks, times
// depth, where depth 0 means 1. It returns 0 for a negative origin, an empty size, overflow or
// more than kMaxTexelWrite, and row_bytes and rows mean something only when the result is
// non-zero. Example: 16-byte 4x4 blocks and a 10x6 region give 3 blocks per row, 2 rows, 48-byte
// rows and 96 bytes.
u64 texel_write_size(s32 x, s32 y, s32 z, s32 width, s32 height, s32 depth, u32 block_width, u32 block_height,
                     u32 bytes_per_block, u64& row_bytes, u64& rows) {
  if (depth == 0) depth = 1;
  if (x < 0 || y < 0 || z < 0 || width <= 0 || height <= 0 || depth < 0) return 0;
  u64 blocks = (u64(width) + block_width - 1) / block_width;
  rows = (u64(height) + block_height - 1) / block_height;
  u64 layer, size;
  if (!multiply(blocks, bytes_per_block, row_bytes) || !multiply(rows, row_bytes, layer) ||
      !multiply(layer, u64(depth), size) || size > kMaxTexelWrite)
    return 0;
  return size;
}

// x0 is the texture, x1 its view, x2 six s32 region values (x, y, z, width, height, depth) and x3
// the source data. Rows are repacked without gaps into a TexelWrite queued on the texture.
void write_texels(CPU& cpu, u64 row_stride, u64 image_stride) {
  u64 address = cpu.x[0], view = cpu.x[1];
  const s32* region = reinterpret_cast<const s32*>(cpu.x[2]);
  const u8* data = reinterpret_cast<const u8*>(cpu.x[3]);
  if (!data || !region) return;
  Texture* texture = get<Texture>(address);
  if (!texture || !guest_array("WriteTexels region", cpu.x[2], 6, 4)) return;
  u32 format = texture->format;
  ViewInfo v = read_view(cpu, view);
  s32 r[6];
  std::memcpy(r, region, sizeof r);
  u32 bw, bh, bpb;
  format_block(format, bw, bh, bpb);
  u64 row_bytes, rows;
  u64 size = texel_write_size(r[0], r[1], r[2], r[3], r[4], r[5], bw, bh, bpb, row_bytes, rows);
  if (!size) return;
  u64 depth = r[5] ? u64(r[5]) : 1;
  // A zero row stride means the rows are tightly packed.
  u64 row_pitch = row_stride ? row_stride : row_bytes;
  // The strides are the guest's: every byte up to the last one read must be its memory
  // (a span past 64 bits counts as all of them, which never is).
  u64 layer_pitch = image_stride, last_layer = 0, last_row = 0, span = 0;
  // A zero image stride places layers rows * row_pitch apart. Example: 2 rows, a 64-byte pitch,
  // 48-byte rows and depth 1 give a span of 64 + 48 = 112 bytes.
  const bool wraps = (!layer_pitch && !multiply(rows, row_pitch, layer_pitch)) ||
                     !multiply(depth - 1, layer_pitch, last_layer) || !multiply(rows - 1, row_pitch, last_row) ||
                     __builtin_add_overflow(last_layer, last_row, &span) ||
                     __builtin_add_overflow(span, row_bytes, &span);
  if (!guest_array("WriteTexels data", cpu.x[3], wraps ? ~u64(0) : span, 1)) return;
  Texture::TexelWrite w{v.base_level, u32(r[0]), u32(r[1]), u32(r[2]), u32(r[3]), u32(r[4]), u32(depth), {}};
  w.bytes.assign(size, 0);
  u8* out = w.bytes.data();
  for (u64 z = 0; z < depth; ++z)
    for (u64 row = 0; row < rows; ++row, out += row_bytes) std::memcpy(out, data + z * layer_pitch + row * row_pitch, row_bytes);

  // Write counts per texture address, touched only under objects_lock; the 1st, 100th and 1000th
  // write are logged.
  static std::map<u64, u64> counts;
  std::unique_lock<ObjectsLock> hold(objects_lock());
  // Looked up again under the lock, so a texture removed since get() drops the write.
  auto it = objects().find(address);
  if (it == objects().end()) return;
  auto* t = dynamic_cast<Texture*>(it->second.get());
  if (!t) return;
  u64 count = ++counts[address];
  if (count == 1 || count == 100 || count == 1000)
    log("nvn: WriteTexels #%llu into %llx (%ux%u fmt %#x): %ux%ux%u at %u,%u,%u level %u", (ull)count, (ull)address,
        t->width, t->height, t->format, w.width, w.height, w.depth, w.x, w.y, w.z, w.level);
  t->texel_writes.push_back(std::move(w));
  // Tells the upload side that texel_writes holds work.
  t->texel_writes_pending = 1;
}

}  // namespace nx::nvn
