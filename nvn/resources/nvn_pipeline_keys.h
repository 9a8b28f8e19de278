// The pipeline recipes file: every graphics pipeline made, remembered per GPU so that the
// next run builds them all before its first frame.
#pragma once
#include <cstddef>

#include "nvn/resources/nvn_pipeline.h"
#include "runtime/types.h"

namespace nx::nvn {

struct PipelineKeysHeader {
  char magic[8];  // "QARPIP01"
  u32 version;    // 1
  u32 record_size;
  u64 count;
  u32 vendor;
  u32 device;
};
static_assert(sizeof(PipelineKeysHeader) == 32);

struct PipelineKeysRecord {
  char vs_id[16];  // the vertex shader's key
  char fs_id[16];  // zero without a fragment stage
  u32 vs_word;     // shared-memory size
  u32 fs_word;
  u32 vs_work_group[3];
  u32 fs_work_group[3];
  PipelineKey key;  // shader pointers zero
};
static_assert(sizeof(PipelineKeysRecord) == 776 && offsetof(PipelineKeysRecord, key) == 64);

constexpr u64 kMaxPipelineKeys = 100000;

// The recipes in memory, in file order then recorded order (GPU-lock thread).
u64 pipeline_key_count();

}  // namespace nx::nvn
