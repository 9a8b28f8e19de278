/*
 * Reads and writes a compact text notation for shader resources, with one space-separated record
 * per descriptor binding, and applies those records to a shader's reflected bindings.
 * parse_results_tsv takes the resource column out of a tab-separated table keyed by its first
 * column, and parse_harness_resources turns such text into HarnessResource records through
 * parse_record. apply_harness matches each record to the binding with the same set and binding,
 * then writes the record's handle location or storage-buffer address into that binding.
 * describe_like_harness prints bindings back in the same notation: a via_tcb binding prints with
 * index -1, and a storage-buffer address prints as the word offset that apply_harness multiplies
 * by 4.
 */
#include "nvn/resources/shader_resources.h"

#include <cstdio>

#include "nvn/resources/spirv_number.h"

namespace nx::nvn {
namespace {

// Splits on every tab and keeps the empty fields between adjacent tabs; the result always holds at
// least one field, so fields[0] exists even for an empty line.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

bool parse_uint(std::string_view digits, int base, s32& out) { return parse_digits(digits, base, out); }

// The text after the last '=' must be s<set>b<binding>, and the text before it names the resource.
// For example, "cb3=s0b1" gives a constant buffer with index 3, and "sb[c0+0x88]=s1b2" gives a
// storage buffer with index 0 and offset 0x88 read as hex. "tex2D[c-1:12x4]=s0b5" gives a texture
// with type text "2D", index -1, offset 12 and count 4. On any deviation it returns false with r
// partly filled.
bool parse_record(std::string_view rec, HarnessResource& r) {
  size_t eq = rec.rfind('=');
  if (eq == std::string_view::npos || eq + 1 >= rec.size() || rec[eq + 1] != 's') return false;
  std::string_view sb = rec.substr(eq + 2);
  size_t b = sb.find('b');
  if (b == std::string_view::npos) return false;
  if (!parse_uint(sb.substr(0, b), 10, r.set) || !parse_uint(sb.substr(b + 1), 10, r.binding)) return false;

  std::string_view left = rec.substr(0, eq);
  if (left.size() < 2) return false;
  if (left.substr(0, 2) == "cb") {
    r.kind = kResConstantBuffer;
    return parse_uint(left.substr(2), 10, r.index);
  }
  if (left.size() >= 4 && left.substr(0, 4) == "sb[c") {
    r.kind = kResStorageBuffer;
    size_t plus = left.find('+');
    // The storage-buffer index before '+' is decimal, while the offset after "+0x" is hex.
    if (plus == std::string_view::npos || left.substr(plus, 3) != "+0x") return false;
    if (left.back() != ']') return false;
    return parse_uint(left.substr(4, plus - 4), 10, r.index) &&
           parse_uint(left.substr(plus + 3, left.size() - 1 - (plus + 3)), 16, r.offset);
  }
  std::string_view prefix = left.substr(0, 3);
  if (prefix == "tex") r.kind = kResTexture;
  else if (prefix == "img") r.kind = kResImage;
  else return false;
  size_t open = left.find("[c"), colon = left.find(':'), close = left.find(']');
  if (open == std::string_view::npos || colon == std::string_view::npos || close == std::string_view::npos)
    return false;
  // The grammar is prefix, type text, "[c" index ":" offset "]" and nothing after it.
  if (open < 3 || colon < open + 2 || close < colon || close + 1 != left.size()) return false;
  r.type_text = std::string(left.substr(3, open - 3));
  std::string_view idx = left.substr(open + 2, colon - open - 2);
  // A leading '-' is accepted only on the index, and only here, which matches the -1 that
  // describe_like_harness prints for a via_tcb binding.
  bool neg = !idx.empty() && idx[0] == '-';
  if (neg) idx.remove_prefix(1);
  if (!parse_uint(idx, 10, r.index)) return false;
  if (neg) r.index = -r.index;
  std::string_view inner = left.substr(colon + 1, close - colon - 1);
  // An "x<count>" suffix after the offset sets the array count; without it, count keeps its
  // default of 1.
  size_t x = inner.find('x');
  if (x != std::string_view::npos)
    return parse_uint(inner.substr(0, x), 10, r.offset) && parse_uint(inner.substr(x + 1), 10, r.count);
  return parse_uint(inner, 10, r.offset);
}

bool is_image(u32 type) { return type == kDescStorageImage || type == kDescStorageTexelBuffer; }
// Every type value at or below kDescUniformTexelBuffer except kDescStorageImage counts as a
// texture; describe_like_harness tests is_image first, so a type that satisfies both predicates
// prints as img.
bool is_texture(u32 type) { return type <= kDescUniformTexelBuffer && type != kDescStorageImage; }

}  // namespace

// Splits the text into lines on '\n' and strips a trailing '\r'; a final newline adds no empty
// line. The first line is the header.
u64 parse_results_tsv(std::string_view text, std::unordered_map<std::string, std::string>& out) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.empty()) return 0;
  std::vector<std::string_view> header = split_tabs(lines[0]);
  size_t col = 0;
  bool found = false;
  // There is no break, so when several header columns are named "resources", the last one is used.
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == "resources") {
      col = i;
      found = true;
    }
  if (!found) return 0;
  u64 accepted = 0;
  for (size_t l = 1; l < lines.size(); ++l) {
    std::vector<std::string_view> fields = split_tabs(lines[l]);
    // Data lines with an empty first field, or with too few fields to reach the column, are
    // skipped and not counted.
    if (fields[0].empty() || fields.size() <= col) continue;
    // A repeated key overwrites the earlier entry and is still counted as accepted.
    out[std::string(fields[0])] = std::string(fields[col]);
    ++accepted;
  }
  return accepted;
}

// Records are separated by single spaces; empty tokens from repeated, leading or trailing spaces
// are skipped.
bool parse_harness_resources(std::string_view text, std::vector<HarnessResource>& out) {
  out.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t sp = text.find(' ', start);
    std::string_view rec = text.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start);
    if (!rec.empty()) {
      HarnessResource r;
      if (!parse_record(rec, r)) return false;
      out.push_back(std::move(r));
    }
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return true;
}

// Each record is matched by set and binding, and if several bindings match, the last one in
// reflection.bindings is used. A record with no binding, a kind mismatch or an unknown kind makes
// the result false, but later records are still applied.
bool apply_harness(ShaderReflection& reflection, const std::vector<HarnessResource>& records) {
  bool all = true;
  for (const HarnessResource& r : records) {
    DescriptorBinding* b = nullptr;
    for (DescriptorBinding& cand : reflection.bindings)
      if (s64(cand.set) == r.set && s64(cand.binding) == r.binding) b = &cand;
    if (!b) {
      all = false;
      continue;
    }
    switch (r.kind) {
      // A constant-buffer record only needs its binding to exist; nothing is written.
      case kResConstantBuffer:
        break;
      case kResTexture:
      case kResImage:
        // A record names the kind of its binding; on any other binding it is a mismatch.
        if (r.kind == kResTexture ? !is_texture(b->type) : !is_image(b->type)) {
          all = false;
          break;
        }
        // Only a binding whose cb_offset is still negative takes the record's location, so an
        // existing location is kept.
        if (b->cb_offset < 0) set_handle_location(*b, r.index, r.offset);
        break;
      case kResStorageBuffer: {
        // The record's offset is in words, and f is that offset in bytes, widened to 64 bits so
        // the limit check cannot overflow.
        s64 f = s64(r.offset) * 4;
        if (b->type != kDescStorageBuffer || r.index != 0 || f > 0x7FFFFFFF) {
          all = false;
          break;
        }
        b->sb_address_offset = s32(f);
        b->source = kSourceNone;
        b->slot = -1;
        // When the offset is not a multiple of 4, the address offset is still stored, but the
        // source stays kSourceNone and the slot stays -1.
        if (r.offset % 4 != 0) break;
        // Maps a byte offset inside a stage's window to a source and a 16-byte slot. For example,
        // a compute-stage record sb[c0+0x88] gives f = 0x220, which lies inside 0x210..0x310, so
        // the source is kSourceUniformAsStorage and the slot is (0x220 - 0x210) / 16 = 1.
        auto in = [&](s64 lo, s64 hi, NvnSource src) {
          if (f >= lo && f < hi) {
            b->source = src;
            b->slot = s32((f - lo) / 16);
          }
        };
        // Stages other than these three, and offsets outside every window, leave the source at
        // kSourceNone.
        if (reflection.stage == kStageCompute) {
          in(0x210, 0x310, kSourceUniformAsStorage);
          in(0x310, 0x410, kSourceStorageBuffer);
        } else if (reflection.stage == kStageVertex) {
          in(0x110, 0x210, kSourceStorageBuffer);
        } else if (reflection.stage == kStageFragment) {
          in(0x510, 0x610, kSourceStorageBuffer);
        }
        break;
      }
      default:
        all = false;
        break;
    }
  }
  return all;
}

// Emits one token per texture, image, uniform-buffer and storage-buffer binding, in binding order.
// Other descriptor types are left out, as are uniform buffers sourced from kSourceSupportBuffer.
std::string describe_like_harness(const ShaderReflection& reflection) {
  std::string out;
  for (const DescriptorBinding& b : reflection.bindings) {
    char tok[160];
    tok[0] = 0;
    if (is_image(b.type) || is_texture(b.type)) {
      char count[24] = "";
      // The count suffix appears only when count differs from 1, the default that parse_record
      // assumes.
      if (b.count != 1) std::snprintf(count, sizeof count, "x%u", b.count);
      std::snprintf(tok, sizeof tok, "%s%s[c%d:%d%s]=s%ub%u", is_image(b.type) ? "img" : "tex",
                    sampler_type_text(b.shape).c_str(), b.via_tcb ? -1 : b.cb_index, b.cb_offset, count,
                    b.set, b.binding);
    } else if (b.type == kDescUniformBuffer) {
      if (b.source == kSourceSupportBuffer) continue;
      std::snprintf(tok, sizeof tok, "cb%d=s%ub%u", b.cb_index, b.set, b.binding);
    } else if (b.type == kDescStorageBuffer) {
      // A negative sb_address_offset means no address was applied and prints as sb[?]; otherwise
      // the byte offset is printed divided by 4, which is the inverse of the scaling in
      // apply_harness.
      if (b.sb_address_offset < 0) std::snprintf(tok, sizeof tok, "sb[?]=s%ub%u", b.set, b.binding);
      else std::snprintf(tok, sizeof tok, "sb[c0+0x%x]=s%ub%u", unsigned(b.sb_address_offset / 4), b.set, b.binding);
    } else {
      continue;
    }
    if (!out.empty()) out += ' ';
    out += tok;
  }
  return out;
}

}  // namespace nx::nvn
