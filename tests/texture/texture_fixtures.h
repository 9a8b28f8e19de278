// Test images and file helpers shared by the texture tests.
#pragma once
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::test {

// RGBA8 test image: four quadrants of gradient, seeded noise, hard edges and an alpha ramp.
std::vector<u8> make_test_image(u32 width, u32 height, u32 seed);

// Uncompressed 32-bit TGA, top row first.
void write_tga(const std::string& path, const std::vector<u8>& rgba, u32 width, u32 height);

// DDS with a legacy four-character code, or with fourcc "DX10" and a DXGI format.
std::string dds_file(const char* fourcc, u32 dxgi_format, u32 width, u32 height,
                     const std::vector<u8>& blocks);

// The block data of a DDS file, and its size.
std::vector<u8> dds_blocks(const std::string& file, u32& width, u32& height);

// Decodes images (DDS, PNG) with Pillow; returns each file's mode ("RGBA", "L", ...) and bytes.
struct PilImage {
  std::string mode;
  std::vector<u8> bytes;
};
std::vector<PilImage> pillow_decode(const std::vector<std::string>& dds_paths);

std::vector<u8> to_bytes(const std::string& s);

// Runs commands (program and arguments each) side by side; true when all succeeded.
bool run_parallel(const std::vector<std::vector<std::string>>& commands);

}  // namespace nx::test
