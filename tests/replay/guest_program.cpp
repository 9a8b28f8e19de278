/*
 * Builds guest NVN programs from SPIR-V stages for replay tests. Each stage's code and constants
 * go into one guest memory pool, made once through NVN calls, and its SPIR-V is also written to
 * the loaded game's spirv folder under the hash of that code. set_stages then hands
 * nvnProgramSetShaders the pool addresses and guest-made control sections. The pool's used offset
 * only grows, so all programs of a run share its 1 MiB.
 */
#include "tests/replay/guest_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "nvn/front/nvn_sha1.h"
#include "null_draw_frag.h"
#include "null_draw_vert.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "tests/nvn_front/nvn_guest_fixture.h"

namespace nx::test {
namespace {

constexpr u64 kCodePool = 0x100000;

const std::string& game_dir() {
  static const std::string dir = [] {
    const std::string d = nvn_test::load_game();
    std::system(("mkdir -p '" + d + "/spirv'").c_str());
    return d;
  }();
  return dir;
}

struct CodePool {
  u64 memory = 0, gpu = 0, used = 0;
};

CodePool& code_pool() {
  static CodePool pool = [] {
    CodePool p;
    p.memory = nvn_test::guest_block(kCodePool + 0x1000);
    // Rounds up to a 4 KiB boundary inside the extra 0x1000 bytes, e.g. 0x12345 becomes 0x13000.
    p.memory = (p.memory + 0xfff) & ~0xfffull;
    const u64 builder = nvn_test::guest_block(64), object = nvn_test::guest_block(256);
    nvn_test::nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
    nvn_test::nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, p.memory, kCodePool});
    nvn_test::nvn_call("nvnMemoryPoolInitialize", {object, builder});
    p.gpu = nvn_test::nvn_call("nvnMemoryPoolGetBufferAddress", {object});
    return p;
  }();
  return pool;
}

u64 control_section(u32 code_size, u32 const_offset, u32 const_size) {
  const u64 c = nvn_test::guest_block(0x880);
  CPU cpu = nvn_test::fresh_cpu();
  // Passes the block, code size, constants' offset and size and three zeros in x0 to x6 to the
  // guest's nvn_control_section.
  const u64 args[] = {c, code_size, const_offset, const_size, 0, 0, 0};
  for (int i = 0; i < 7; ++i) cpu.x[i] = args[i];
  nx::call(cpu, nvn_test::main_symbol("nvn_control_section"));
  return c;
}

}  // namespace

u64 guest_program(std::initializer_list<Spirv> stages) {
  const u64 program = nvn_test::guest_block(64);
  nvn_test::nvn_call("nvnProgramInitialize", {program});
  set_stages(program, stages);
  return program;
}

void set_stages(u64 program, std::initializer_list<Spirv> stages) {
  const std::string& dir = game_dir();
  CodePool& pool = code_pool();
  std::vector<u64> records;
  for (const Spirv& s : stages) {
    // The stage's code: its SPIR-V bytes (unique per module), then its constants.
    const u32 code_size = u32(s.bytes + s.constants.size());
    EXPECT_LE(pool.used + code_size, kCodePool);
    u8* code = reinterpret_cast<u8*>(pool.memory + pool.used);
    std::memcpy(code, s.words, s.bytes);
    std::memcpy(code + s.bytes, s.constants.data(), s.constants.size());
    // The name hashes code plus constants, but the file holds only the SPIR-V bytes.
    std::ofstream(dir + "/spirv/" + nvn::shader_hash(code, code_size) + ".spv", std::ios::binary)
        .write(reinterpret_cast<const char*>(s.words), std::streamsize(s.bytes));
    // Each stage adds two words: its code's GPU address in the pool, then its control section.
    records.push_back(pool.gpu + pool.used);
    records.push_back(control_section(code_size, u32(s.bytes), u32(s.constants.size())));
    // The next stage starts on a 256-byte boundary, e.g. used 0 plus 300 bytes gives 512.
    pool.used = (pool.used + code_size + 255) & ~255ull;
  }
  const u64 list = nvn_test::guest_block(8 * records.size() + 16);
  std::memcpy(reinterpret_cast<void*>(list), records.data(), 8 * records.size());
  nvn_test::nvn_call("nvnProgramSetShaders", {program, stages.size(), list});
}

u64 null_program() {
  // Made once and shared by every caller.
  static const u64 program = guest_program({NX_SPIRV(k_null_draw_vert), NX_SPIRV(k_null_draw_frag)});
  return program;
}

}  // namespace nx::test
