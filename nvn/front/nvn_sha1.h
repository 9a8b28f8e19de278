// SHA-1 (FIPS 180-4): shader keys are the first 16 hex digits of the digest of a stage's code.
#pragma once
#include <cstddef>
#include <string>

#include "runtime/types.h"

namespace nx::nvn {

class Sha1 {
 public:
  void update(const void* data, size_t length);
  void finish(u8 digest[20]);

 private:
  void block(const u8* p);

  u32 h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  u8 buffer_[64] = {};
  size_t buffered_ = 0;
  u64 total_ = 0;
};

std::string sha1_hex(const void* data, size_t length);
std::string shader_hash(const void* code, size_t length);

}  // namespace nx::nvn
