// Shared pieces of the pipeline tests: the device, shaders made from embedded SPIR-V,
// the run's log and the validation check.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nvn/front/nvn_program.h"
#include "nvn/resources/nvn_pipeline.h"
#include "runtime/types.h"
#include "tests/support/reflected_shader.h"
#include "tests/support/vk_validation.h"

namespace nx::test {

// Brings the device up (once); fails the test when it cannot.
void device_up();
// Runs `change` (a swap of dispatch-table slots) while every compile worker is parked
// between jobs, so no compile still running reads a slot as it changes.
void with_workers_parked(const std::function<void()>& change);
int count_of(const std::string& text, const std::string& needle);

// A shader with only a reflection (no code): for layouts.
std::unique_ptr<nvn::ShaderInfo> reflected(nvn::ShaderStage stage, std::vector<nvn::DescriptorBinding> bindings);
nvn::DescriptorBinding binding(u32 set, u32 binding, u32 type, u32 count = 1);
// An opaque triangle draw of two RGBA32F attributes (one 32-byte stream) into one RGBA8
// target, writing the channels in `mask`.
nvn::PipelineKey opaque_key(const nvn::ShaderInfo* vs, const nvn::ShaderInfo* fs, u8 mask = 0xf);

}  // namespace nx::test
