// The updater's own digest and signature code: SHA-256 and ECDSA P-256 verification.
// Plain functions over bytes; nothing here signs or holds a private key.
#pragma once
#include <cstddef>
#include <cstdint>

namespace nx::launcher {

struct uc_sha256 {
  std::uint32_t state[8];
  std::uint64_t total;  // bytes added so far
  std::uint8_t buffer[64];
  std::uint64_t fill;  // bytes waiting in buffer, 0..63 between calls
};

void uc_sha256_init(uc_sha256* c);
void uc_sha256_add(uc_sha256* c, const void* data, std::size_t size);
void uc_sha256_final(uc_sha256* c, std::uint8_t out[32]);
// Hashes the file at a UTF-8 path in 64 KiB pieces; false (out untouched) when it
// cannot be opened or read.
bool uc_sha256_file(const char* path, std::uint8_t out[32]);
// Whether SHA-256 uses the processor's SHA instructions where it has them (the default);
// true when it now does. Tests hold the portable code and the instructions to one another.
bool uc_sha256_use_cpu(bool on);

// True exactly when sig (r then s) is a valid signature of digest under pub (X then Y);
// all halves are 32-byte big-endian numbers.
bool uc_p256_verify(const std::uint8_t digest[32], const std::uint8_t sig[64],
                    const std::uint8_t pub[64]);

}  // namespace nx::launcher
