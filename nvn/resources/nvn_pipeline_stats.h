// Decode and pipeline-creation statistics of the GPU back end (kept with the pipeline
// cache, whose saving they pace).
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// One graphics pipeline was created in ns nanoseconds.
void note_pipeline_created(u64 ns);
// One ASTC texture was decoded (CPU or GPU) in ns nanoseconds.
void note_astc_decoded(u64 ns);
// Textures and nanoseconds noted in this report period.
u64 astc_decoded_count();
u64 astc_decoded_ns();
// Pipelines created (and their nanoseconds) in this report period.
u64 pipelines_created();
u64 pipelines_created_ns();
// The period report, every `frames` presents: logs what was created and paces the
// background saves of the pipeline files.
void creation_log(u64 frames);

}  // namespace nx::nvn
