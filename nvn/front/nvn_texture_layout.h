// How many bytes a texture occupies in guest memory and how it is aligned: block-linear
// layout (64-byte by 8-row GOBs stacked into blocks of up to 16), or pitch-linear with a
// stride. Block facts per format come from the guest SDK's own format table.
#pragma once
#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nx::nvn {

// Block width and height in texels and bytes per block of an NVN format (1, 1, 4 when
// the table or the entry is missing); returns the bytes per block.
u32 format_block(u32 format, u32& block_width, u32& block_height, u32& bytes_per_block);

// The storage size of the texture a guest texture builder describes.
u64 texture_storage_size(CPU& cpu, u64 builder);

// The format table's address in a module whose read-only data starts at rodata and whose
// data ends at data_end, or 0 (logs what it found). Tried at the known offsets first.
u64 find_format_table(u64 base, u64 rodata, u64 data_end);

}  // namespace nx::nvn
