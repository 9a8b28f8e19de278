/*
 * SHA-1 hashing, with helpers that turn a digest into hex for shader keys. update feeds bytes in
 * any pieces, keeping a partial 64-byte block in buffer_ and compressing each full block into h_
 * through block. finish pads the message, appends its big-endian bit length and writes the five
 * state words big-endian as a 20-byte digest. Calls go update any number of times, then finish
 * once. sha1_hex writes 40 lowercase hex digits, and shader_hash keeps the first 16 of them, the
 * first 8 digest bytes.
 */
#include "nvn/front/nvn_sha1.h"

#include <algorithm>
#include <cstring>

namespace nx::nvn {
namespace {

// Shifts used here are 1, 5 and 30, so neither shift reaches 32.
u32 rol(u32 v, int n) { return v << n | v >> (32 - n); }

}  // namespace

void Sha1::block(const u8* p) {
  u32 w[80];
  // Each 4 input bytes are read as one big-endian word.
  for (int i = 0; i < 16; ++i) w[i] = u32(p[4 * i]) << 24 | u32(p[4 * i + 1]) << 16 | u32(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  u32 a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int i = 0; i < 80; ++i) {
    u32 f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    u32 t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

void Sha1::update(const void* data, size_t length) {
  const u8* p = static_cast<const u8*>(data);
  total_ += length;
  if (buffered_) {
    size_t take = std::min(length, 64 - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    length -= take;
    if (buffered_ < 64) return;
    block(buffer_);
    buffered_ = 0;
  }
  // Whole blocks are compressed straight from the input without copying. The remaining 0 to 63
  // bytes are buffered.
  for (; length >= 64; p += 64, length -= 64) block(p);
  std::memcpy(buffer_, p, length);
  buffered_ = length;
}

void Sha1::finish(u8 digest[20]) {
  // The length is taken before padding, since the padding's update calls also add to total_.
  u64 bits = total_ * 8;
  u8 pad[72] = {0x80};
  // For example, 10 buffered bytes take 46 bytes of padding to reach 56. 60 buffered bytes take 60
  // bytes, reaching 120, which is one full block plus 56. The 8-byte length then completes the
  // last block.
  size_t pad_length = (buffered_ < 56 ? 56 : 120) - buffered_;
  update(pad, pad_length);
  u8 length[8];
  for (int i = 0; i < 8; ++i) length[i] = u8(bits >> (56 - 8 * i));
  update(length, 8);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = u8(h_[i] >> (24 - 8 * j));
}

std::string sha1_hex(const void* data, size_t length) {
  Sha1 sha;
  sha.update(data, length);
  u8 digest[20];
  sha.finish(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out(40, '0');
  for (int i = 0; i < 20; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

std::string shader_hash(const void* code, size_t length) { return sha1_hex(code, length).substr(0, 16); }

}  // namespace nx::nvn
