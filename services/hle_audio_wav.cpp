// The audio dump's file: a plain 16-bit PCM WAV at 48 kHz.
#include <cstdio>
#include <cstring>

#include "platform/os/plat.h"
#include "services/hle_audio_mix.h"

namespace nx::audio {

namespace {
void put16(unsigned char*& p, u32 v) {
  *p++ = u8(v);
  *p++ = u8(v >> 8);
}
void put32(unsigned char*& p, u32 v) {
  put16(p, v & 0xFFFF);
  put16(p, v >> 16);
}
void put_text(unsigned char*& p, const char* s) {
  std::memcpy(p, s, std::strlen(s));
  p += std::strlen(s);
}
}  // namespace

bool write_wav(const std::string& path, const s16* samples, u64 count, int channels) {
  FILE* f = nx::plat::fopen_utf8(path, "wb");
  if (!f) return false;
  u32 data = u32(count * 2);
  unsigned char header[44];
  unsigned char* p = header;
  put_text(p, "RIFF");
  put32(p, data + 36);
  put_text(p, "WAVEfmt ");
  put32(p, 16);
  put16(p, 1);
  put16(p, u32(channels));
  put32(p, 48000);
  put32(p, u32(channels) * 2 * 48000);
  put16(p, u32(channels) * 2);
  put16(p, 16);
  put_text(p, "data");
  put32(p, data);
  bool ok = std::fwrite(header, 1, sizeof(header), f) == sizeof(header);
  std::vector<unsigned char> bytes(count * 2);
  for (u64 i = 0; i < count; ++i) {
    bytes[i * 2] = u8(u16(samples[i]));
    bytes[i * 2 + 1] = u8(u16(samples[i]) >> 8);
  }
  ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && ok;
  return std::fclose(f) == 0 && ok;
}

}  // namespace nx::audio
