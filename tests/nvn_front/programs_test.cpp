// Programs made by the synthetic game: stage code in a memory pool, control sections in
// guest memory, SPIR-V by shader key in the data folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_command_buffer.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_sha1.h"
#include "nvn/front/nvn_support_buffer.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/support/hostile_file.h"

namespace nvn = nx::nvn;
using nvn_test::nvn_call;
using nx::u32;
using nx::u64;
using nx::u8;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, so the
// size assertions in the dump tests fail on it instead of crashing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream truncates, writes and closes within this one statement, so the file is
// complete before any later read or shader load looks at it.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Copies with memcpy rather than storing through a u32 pointer, so guest addresses need no
// alignment; the tests use it to overwrite the first word of a control section, which the error
// text reports as its magic.
void put32(u64 address, u32 value) { std::memcpy(reinterpret_cast<void*>(address), &value, 4); }

// One 0x10000-byte guest block backs a single memory pool, so code written at memory + offset is
// seen by the driver at gpu + offset; stage records pair those gpu addresses with control
// sections, and SPIR-V is looked up by the code's key in spirv_dir.
struct ProgramWorld {
  u64 memory = nvn_test::guest_block(0x10000);
  u64 pool = 0;
  u64 gpu = 0;
  std::string spirv_dir;

  // The storage must be set on the builder before the pool is initialised, and the buffer address
  // can only be asked of an initialised pool; the data folder comes from loading the synthetic
  // game.
  ProgramWorld() {
    u64 builder = nvn_test::guest_block(64);
    pool = nvn_test::guest_block(64);
    nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, memory, 0x10000});
    nvn_call("nvnMemoryPoolInitialize", {pool, builder});
    gpu = nvn_call("nvnMemoryPoolGetBufferAddress", {pool});
    spirv_dir = nvn_test::load_game() + "/spirv/";
    // mkdir -p succeeds when the folder already exists, so every test can build its own
    // ProgramWorld in the same process.
    std::system(("mkdir -p '" + spirv_dir + "'").c_str());
  }

  // Code bytes at offset; returns their key.
  std::string code(u64 offset, u32 size, u8 seed) {
    // Each byte is u8(seed + i * 13), wrapping at 256: seed 1 gives 1, 14, 27, ... The key depends
    // only on these bytes, so the same seed and size at another offset give the same key (0x800
    // and 0xffc0 below rely on that).
    auto* p = reinterpret_cast<u8*>(memory + offset);
    for (u32 i = 0; i < size; ++i) p[i] = u8(seed + i * 13);
    return nvn::shader_hash(p, size);
  }

  // Runs the game's own nvn_control_section with the arguments in x0..x6, so the 0x880-byte
  // section is laid out by guest code; zero local sizes are passed through as they are, and a
  // compute stage later reads them as 1.
  static u64 control(u32 code_size, u32 const_offset = 0, u32 const_size = 0, u32 lx = 0, u32 ly = 0, u32 lz = 0) {
    u64 c = nvn_test::guest_block(0x880);
    nx::CPU cpu = nvn_test::fresh_cpu();
    const u64 args[] = {c, code_size, const_offset, const_size, lx, ly, lz};
    for (int i = 0; i < 7; ++i) cpu.x[i] = args[i];
    nx::call(cpu, nvn_test::main_symbol("nvn_control_section"));
    return c;
  }

  // The fixture's bytes become <key>.spv, so a stage whose code hashes to key finds this SPIR-V.
  void install(const std::string& key, const char* fixture) {
    write_file(spirv_dir + key + ".spv", read_file(std::string(NX_NVN_SPIRV) + "/" + fixture));
  }

  // Lays out one record per stride: code address in the first 8 bytes, control address in the next
  // 8; with stride 24 the last 8 bytes of each record are left as the block holds them. Room for
  // one record beyond the given stages is allocated.
  static u64 records(std::initializer_list<std::pair<u64, u64>> stages, u64 stride = 16) {
    u64 r = nvn_test::guest_block(stride * (stages.size() + 1));
    u64 at = r;
    for (auto [code, control] : stages) {
      std::memcpy(reinterpret_cast<void*>(at), &code, 8);
      std::memcpy(reinterpret_cast<void*>(at + 8), &control, 8);
      at += stride;
    }
    return r;
  }

  static u64 program() {
    u64 p = nvn_test::guest_block(64);
    // A fresh program must answer 1 and starts with an empty, non-null stage list.
    EXPECT_EQ(nvn_call("nvnProgramInitialize", {p}), 1u);
    return p;
  }
};

// Whether this process has read the shader records: once, at its first shader, so a
// record a test writes is read only when no earlier test of the process got there.
bool records_read() {
  // The log lines are written once per process, either when results.tsv is read or when it is
  // found missing, so either one means this test's own results.tsv will not be read.
  const std::string log = nvn_test::log_text();
  return log.find("shader records from ") != std::string::npos ||
         log.find("results.tsv: storage buffers of translated shaders cannot be bound") != std::string::npos;
}

// A list binding a program whose vertex stage reads a uniform block as storage is traced
// when recorded, when called and when replayed, with the replay's one-line dump.
TEST(SkinLists, TracedFromRecordingThroughCallsToReplay) {
  // The skinlists lines are only printed with this variable set, so without it there is nothing to
  // check.
  if (!nx::plat::env("NX_TRACE_SKINLISTS")) GTEST_SKIP() << "needs NX_TRACE_SKINLISTS";
  ProgramWorld w;
  // Vertex code: 0x100 bytes at offset 0; fragment code: 0x40 bytes at 0x200, matching the gpu +
  // 0x200 record below.
  const std::string vkey = w.code(0x0, 0x100, 1), fkey = w.code(0x200, 0x40, 2);
  w.install(vkey, "skinned_v11.vert.spv");
  w.install(fkey, "stage.frag.spv");
  const u64 skinned = ProgramWorld::program(), plain = ProgramWorld::program();
  const u64 vertex = ProgramWorld::control(0x100), fragment = ProgramWorld::control(0x40);
  // skinned gets vertex then fragment; plain shares the same fragment stage, so only the vertex
  // binding can make a difference between them.
  nvn_call("nvnProgramSetShaders", {skinned, 2, ProgramWorld::records({{w.gpu, vertex}, {w.gpu + 0x200, fragment}})});
  nvn_call("nvnProgramSetShaders", {plain, 1, ProgramWorld::records({{w.gpu + 0x200, fragment}})});
  // Resource records place a vertex stage's storage blocks among its storage buffers only,
  // so the block is marked as a uniform block read as storage here.
  const std::vector<const nvn::ShaderInfo*>* stages = nvn::program_shaders(skinned);
  ASSERT_TRUE(stages && stages->size() == 2 && (*stages)[0] && (*stages)[0]->stage == nvn::kStageVertex);
  // The stage info is the cached entry shared by every program using this key, so this change is
  // seen by skinned_program_key and by the recording below.
  auto* vs = const_cast<nvn::ShaderInfo*>((*stages)[0]);
  ASSERT_EQ(vs->reflection.bindings.size(), 1u);
  ASSERT_EQ(vs->reflection.bindings[0].type, nvn::kDescStorageBuffer);
  vs->reflection.bindings[0].source = nvn::kSourceUniformAsStorage;
  // Only a program with a uniform-as-storage binding in its vertex stage gets a key; plain has no
  // vertex stage and gets none.
  ASSERT_NE(nvn::skinned_program_key(skinned), nullptr);
  ASSERT_EQ(nvn::skinned_program_key(plain), nullptr);

  testing::internal::CaptureStderr();
  const u64 cb = nvn_test::guest_block(256), caller = nvn_test::guest_block(256);
  // A zero second argument means this list is recorded without command memory.
  nvn_call("nvnCommandBufferInitialize", {cb, 0});
  // Masks 0x1f and 0x10 reappear after the slash in the dump: P* marks the skinned bind with the
  // first 8 characters of its vertex key, P- the plain one, and D3 the draw of 3 vertices.
  nvn_call("nvnCommandBufferBindProgram", {cb, skinned, 0x1f});
  nvn_call("nvnCommandBufferDrawArrays", {cb, 4, 0, 3});
  nvn_call("nvnCommandBufferBindProgram", {cb, plain, 0x10});
  const u64 handle = nvn_call("nvnCommandBufferEndRecording", {cb});
  // Taken now: the caller's list, recorded without command memory, overlaps this one.
  auto list = nvn::command_list(handle);
  ASSERT_TRUE(list);
  const u64 handles = nvn_test::guest_block(8);
  // CallCommands takes a guest array of handles, here holding one.
  std::memcpy(reinterpret_cast<void*>(handles), &handle, 8);
  nvn_call("nvnCommandBufferInitialize", {caller, 0});
  nvn_call("nvnCommandBufferCallCommands", {caller, 1, handles});
  nvn_call("nvnCommandBufferEndRecording", {caller});
  // One skinned bind out of the list's three commands (bind, draw, bind), as the recorded line
  // below states.
  EXPECT_EQ(list->skinned_binds, 1u);
  // Replaying directly at depth 1 produces the "replayed at depth 1" line and the one-line dump.
  nvn::skin_list_replayed(*list, 1);
  const std::string err = testing::internal::GetCapturedStderr();

  char h[20], c[20], k[20];
  // Handles are printed in bare lowercase hex, with no 0x, to match the trace lines.
  std::snprintf(h, sizeof h, "%llx", static_cast<unsigned long long>(handle));
  std::snprintf(c, sizeof c, "%llx", static_cast<unsigned long long>(cb));
  std::snprintf(k, sizeof k, "%llx", static_cast<unsigned long long>(caller));
  // The dump line ends in a newline, so it must hold the whole list and nothing after it.
  for (const std::string& line :
       {"skinlists: recorded handle " + std::string(h) + " in cmd " + c + ": 1 skinned binds, 1 draws, 0 calls, 3 cmds",
        "skinlists: handle " + std::string(h) + " called from cmd " + k,
        "skinlists: handle " + std::string(h) + " replayed at depth 1",
        "skinlists: " + std::string(h) + ": P*" + vkey.substr(0, 8) + "/1f D3 P-/10\n"})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  // The caller binds nothing skinned itself, so only the called list is said recorded.
  EXPECT_EQ(err.find("skinlists: recorded handle "), err.rfind("skinlists: recorded handle ")) << err;
}

}  // namespace

TEST(Sha1, FipsVectors) {
  // The expected values are SHA-1 digests; the empty input checks padding with no data at all.
  EXPECT_EQ(nvn::sha1_hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(nvn::sha1_hex("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // 56 bytes plus the 9 bytes of padding and length exceed 64, so the digest spans two blocks.
  const char* two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(nvn::sha1_hex(two_blocks, std::strlen(two_blocks)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  const char* long_text =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  EXPECT_EQ(nvn::sha1_hex(long_text, std::strlen(long_text)), "a49b2446a02c645bf419f995b67091253a04a259");
  // A million "a" fed in uneven pieces across block boundaries.
  std::string a(1000000, 'a');
  nvn::Sha1 sha;
  // Piece sizes run 1, 4, 13, 40, 24, 73, 26, ..., always within 1..97, so updates start and end
  // at varying points inside 64-byte blocks; min() trims the last piece to what remains.
  for (size_t at = 0, piece = 1; at < a.size(); at += piece, piece = piece * 3 % 97 + 1)
    sha.update(a.data() + at, std::min(piece, a.size() - at));
  u8 digest[20];
  sha.finish(digest);
  EXPECT_EQ(std::memcmp(digest, "\x34\xaa\x97\x3c\xd4\xc4\xda\xa4\xf6\x1e\xeb\x2b\xdb\xad\x27\x31\x65\x34\x01\x6f", 20), 0);
  // A shader key is the first 16 hex digits of the SHA-1 digest, as the "abc" digest above shows.
  EXPECT_EQ(nvn::shader_hash("abc", 3), "a9993e364706816a");
}

TEST(SupportBuffer, DefaultsAndViewport) {
  // f32_at takes byte offsets; in the defaults 168, 192 and 192 + 16 * 72 = 1344 hold 1.0, while
  // 144 and 1348 hold 0.
  nvn::SupportBuffer b = nvn::support_buffer_defaults();
  EXPECT_EQ(b.f32_at(168), 1.0f);
  EXPECT_EQ(b.f32_at(144), 0.0f);
  EXPECT_EQ(b.f32_at(192), 1.0f);
  EXPECT_EQ(b.f32_at(192 + 16 * 72), 1.0f);
  EXPECT_EQ(b.f32_at(192 + 16 * 72 + 4), 0.0f);
  // With 1280, -720 and 2, offset 144 becomes 4/1280 = 0.003125 and 148 becomes 4/-720, keeping
  // the sign, while 164 stores 720 as positive.
  nvn::support_buffer_set_viewport(b, 1280, -720, true, 2);
  EXPECT_FLOAT_EQ(b.f32_at(144), 4.0f / 1280);
  EXPECT_FLOAT_EQ(b.f32_at(148), 4.0f / -720);
  EXPECT_EQ(b.f32_at(152), 1.0f);
  EXPECT_EQ(b.f32_at(156), 1.0f);
  EXPECT_EQ(b.f32_at(160), 1280.0f);
  EXPECT_EQ(b.f32_at(164), 720.0f);
  // Zero width and height leave 0 at 144 and 148 rather than a division by zero, and the false
  // flag turns 156 from 1 to 0.
  nvn::support_buffer_set_viewport(b, 0, 0, false, 1);
  EXPECT_EQ(b.f32_at(144), 0.0f);
  EXPECT_EQ(b.f32_at(148), 0.0f);
  EXPECT_EQ(b.f32_at(156), 0.0f);
  EXPECT_STREQ(nvn::stage_name(3), "compute");
  // Out-of-range stage and source numbers name "unknown" rather than failing.
  EXPECT_STREQ(nvn::stage_name(7), "unknown");
  EXPECT_STREQ(nvn::source_name(6), "uniform block (as storage)");
  EXPECT_STREQ(nvn::source_name(0), "unknown");
}

TEST(Programs, StagesCarryKeysStagesConstantsAndLocalSizes) {
  ProgramWorld w;
  // Three different seeds give three keys; each code region lies at its own offset.
  std::string vkey = w.code(0x0, 0x100, 1), fkey = w.code(0x200, 0x40, 2), ckey = w.code(0x400, 0x60, 3);
  w.code(0x800, 0x100, 1);  // the vertex code again
  w.install(vkey, "stage.vert.spv");
  w.install(fkey, "stage.frag.spv");
  w.install(ckey, "stage.comp.spv");
  // One record after the header line, for the vertex key only, so the log below reports 1 record.
  write_file(w.spirv_dir + "results.tsv", "key\tresources\n" + vkey + "\tcb3=s0b1\n");
  // The vertex section gives constant data at 0x80 inside its 0x100 code bytes, 0x20 long; the
  // compute section gives local size 8, 0, 0.
  u64 vertex = ProgramWorld::control(0x100, 0x80, 0x20), fragment = ProgramWorld::control(0x40),
      compute = ProgramWorld::control(0x60, 0, 0, 8, 0, 0), again = ProgramWorld::control(0x100);
  u64 program = ProgramWorld::program();
  ASSERT_NE(nvn::program_shaders(program), nullptr);
  EXPECT_TRUE(nvn::program_shaders(program)->empty());

  // Read before capturing: only a process that has not yet read records logs the count here.
  const bool records_from_here = !records_read();
  testing::internal::CaptureStderr();
  u64 r = ProgramWorld::records({{w.gpu, vertex}, {w.gpu + 0x200, fragment}, {w.gpu + 0x400, compute},
                                 {w.gpu + 0x800, again}});
  EXPECT_EQ(nvn_call("nvnProgramSetShaders", {program, 4, r}), 1u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("nvn: 1 shader records from " + w.spirv_dir + "results.tsv") != std::string::npos,
            records_from_here)
      << err;

  const auto* stages = nvn::program_shaders(program);
  ASSERT_NE(stages, nullptr);
  ASSERT_EQ(stages->size(), 4u);
  const nvn::ShaderInfo& v = *(*stages)[0];
  EXPECT_EQ(v.key, vkey);
  EXPECT_EQ(v.stage, nvn::kStageVertex);
  EXPECT_TRUE(v.control_valid);
  EXPECT_EQ(v.code_size, 0x100u);
  EXPECT_EQ(v.control_6f8, 0x6f8u);
  EXPECT_EQ(v.control_708, 0x708u);
  EXPECT_EQ(v.shared_memory_size, 256u);
  ASSERT_EQ(v.const_data.size(), 0x20u);
  // The constant offset counts from the code's start; the vertex code starts at offset 0, so the
  // data is memory + 0x80.
  EXPECT_EQ(std::memcmp(v.const_data.data(), reinterpret_cast<const void*>(w.memory + 0x80), 0x20), 0);
  EXPECT_EQ(v.local_size[0], 1u);
  EXPECT_EQ(v.masks_valid, 1);
  EXPECT_EQ((*stages)[1]->key, fkey);
  EXPECT_EQ((*stages)[1]->stage, nvn::kStageFragment);
  EXPECT_TRUE((*stages)[1]->const_data.empty());
  const nvn::ShaderInfo& c = *(*stages)[2];
  EXPECT_EQ(c.stage, nvn::kStageCompute);
  EXPECT_EQ(c.local_size[0], 8u);
  // Zero local sizes from the section are answered as 1 in local_size, while nvn_local_size keeps
  // the 0 as given.
  EXPECT_EQ(c.local_size[1], 1u);
  EXPECT_EQ(c.local_size[2], 1u);
  EXPECT_EQ(c.nvn_local_size[1], 0u);
  EXPECT_EQ((*stages)[3], &v);  // the same code bytes: one stage, whatever the control holds
  // Stages are cached by key, so the compute stage can be found without its program.
  EXPECT_EQ(nvn::shader_by_hash(ckey), &c);

  // 24-byte records read the same first two words.
  u64 ext = ProgramWorld::program();
  EXPECT_EQ(nvn_call("nvnProgramSetShadersExt",
                     {ext, 2, ProgramWorld::records({{w.gpu + 0x400, compute}, {w.gpu, vertex}}, 24)}),
            1u);
  ASSERT_EQ(nvn::program_shaders(ext)->size(), 2u);
  EXPECT_EQ((*nvn::program_shaders(ext))[0], &c);

  // No stages, or a negative count: an empty list, still 1.
  EXPECT_EQ(nvn_call("nvnProgramSetShaders", {program, 0, r}), 1u);
  EXPECT_TRUE(nvn::program_shaders(program)->empty());
  // u32(-3) is read as a negative count: like 0 it empties the list, and the call still answers 1.
  EXPECT_EQ(nvn_call("nvnProgramSetShaders", {ext, u64(u32(-3)), r}), 1u);
  EXPECT_TRUE(nvn::program_shaders(ext)->empty());

  // Finalize drops the program itself, so the lookup gives null rather than an empty list.
  nvn_call("nvnProgramFinalize", {program});
  EXPECT_EQ(nvn::program_shaders(program), nullptr);
}

TEST(Programs, MissesBadSectionsAndCodeOutsideItsPool) {
  ProgramWorld w;
  const bool records_from_here = !records_read();
  std::string missing = w.code(0x0, 0x40, 10), tiny = w.code(0x100, 0x40, 11), exact = w.code(0x200, 0x40, 12),
              over = w.code(0x300, 0x41, 13), mismatch = w.code(0x400, 0x40, 14), unnamed = w.code(0x500, 0x40, 15);
  // A 6-byte .spv is reported the same way as a missing one.
  write_file(w.spirv_dir + tiny + ".spv", "123456");
  w.install(exact, "stage.frag.spv");
  w.install(over, "stage.frag.spv");
  w.install(mismatch, "stage.vert.spv");
  w.install(unnamed, "stage.comp.spv");
  // This record is given for a key whose SPIR-V is the vertex fixture, so its resources do not fit
  // that module.
  write_file(w.spirv_dir + "results.tsv", "key\tresources\n" + mismatch + "\tcb3=s0b9\n");
  u64 program = ProgramWorld::program();
  // Sets a one-stage program from a fresh record and returns the stage count together with what
  // was printed.
  auto set = [&](u64 code, u64 control) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvn_call("nvnProgramSetShaders", {program, 1, ProgramWorld::records({{code, control}})}), 1u);
    std::string err = testing::internal::GetCapturedStderr();
    return std::make_pair(nvn::program_shaders(program)->size(), err);
  };
  auto [n, err] = set(w.gpu, ProgramWorld::control(0x40));
  EXPECT_EQ(n, 0u);
  EXPECT_NE(err.find("nvn: shader " + missing + " (code 0x40 bytes, control "), std::string::npos) << err;
  EXPECT_NE(err.find("): no " + w.spirv_dir + missing + ".spv"), std::string::npos) << err;
  // Same code and a new control section: the miss is not reported again for the key.
  std::tie(n, err) = set(w.gpu, ProgramWorld::control(0x40));
  EXPECT_EQ(err.find("nvn: shader"), std::string::npos) << err;  // once per key

  std::tie(n, err) = set(w.gpu + 0x100, ProgramWorld::control(0x40));
  EXPECT_NE(err.find("no " + w.spirv_dir + tiny + ".spv"), std::string::npos) << err;

  // Constant data ending exactly at the code's end is taken; a byte more is not.
  std::tie(n, err) = set(w.gpu + 0x200, ProgramWorld::control(0x40, 0x30, 0x10));
  EXPECT_EQ(n, 1u) << err;
  std::tie(n, err) = set(w.gpu + 0x300, ProgramWorld::control(0x41, 0x32, 0x10));
  EXPECT_EQ(n, 0u);
  EXPECT_NE(err.find("nvn: shader " + over + ": constant data outside the code block"), std::string::npos) << err;
  std::tie(n, err) = set(w.gpu + 0x400, ProgramWorld::control(0x40));
  // The mismatch is only found when this test's results.tsv was the one read.
  EXPECT_EQ(err.find("nvn: shader " + mismatch + ": resources record does not match the SPIR-V") != std::string::npos,
            records_from_here)
      << err;

  u64 bad_magic = ProgramWorld::control(0x40);
  put32(bad_magic, 0x12345678);
  struct Bad {
    u64 control;
    const char* text;
  } bad[] = {{bad_magic, "(magic 12345678, code size 0x40)"},
             {ProgramWorld::control(0), "(magic 98761234, code size 0)"},
             {ProgramWorld::control(0x1000001), "(magic 98761234, code size 0x1000001)"}};
  for (const Bad& b : bad) {
    std::tie(n, err) = set(w.gpu + 0x500, b.control);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(err.find("bad section " + std::string(b.text)), std::string::npos) << err;
  }
  // Every section above was refused before the code was hashed into the cache.
  EXPECT_EQ(nvn::shader_by_hash(unnamed), nullptr);  // never reached the cache

  // Not found: outside every pool, no control section, or code running past its pool.
  char text[160];
  struct Lost {
    u64 code, control;
  } lost[] = {{0x50, ProgramWorld::control(0x40)}, {w.gpu + 0x500, 0}, {w.gpu + 0xffc0, ProgramWorld::control(0x41)}};
  for (const Lost& l : lost) {
    std::tie(n, err) = set(l.code, l.control);
    std::snprintf(text, sizeof text, "nvn: program %llx stage 0: code %llx control %llx not found",
                  (unsigned long long)program, (unsigned long long)l.code, (unsigned long long)l.control);
    EXPECT_NE(err.find(text), std::string::npos) << err;
  }
  // The last 0x40 bytes of the pool fit.
  std::string tail = w.code(0xffc0, 0x40, 15);
  // Same seed and size as unnamed, so the same bytes and key, and its .spv is already installed;
  // 0xffc0 + 0x40 ends exactly at the pool's end.
  EXPECT_EQ(tail, unnamed);
  std::tie(n, err) = set(w.gpu + 0xffc0, ProgramWorld::control(0x40));
  EXPECT_EQ(n, 1u) << err;

  // A program address without a program still loads and answers 1.
  std::string later = w.code(0x600, 0x40, 16);
  w.install(later, "stage.frag.spv");
  // The first argument is a fresh block never passed to nvnProgramInitialize; the shader is still
  // loaded into the cache by key.
  EXPECT_EQ(nvn_call("nvnProgramSetShaders", {nvn_test::guest_block(64), 1,
                                              ProgramWorld::records({{w.gpu + 0x600, ProgramWorld::control(0x40)}})}),
            1u);
  EXPECT_NE(nvn::shader_by_hash(later), nullptr);
}

TEST(Programs, VirtualPoolCodeAndNoResultsFile) {
  ProgramWorld w;
  std::remove((w.spirv_dir + "results.tsv").c_str());  // the game's data folder brings one
  std::string key = w.code(0x2000, 0x40, 20);
  w.install(key, "stage.frag.spv");
  u64 builder = nvn_test::guest_block(64), virtual_pool = nvn_test::guest_block(64);
  // Storage 0 with size 0x100000 makes a pool with no memory of its own, used only through
  // mappings.
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, 0, 0x100000});
  nvn_call("nvnMemoryPoolInitialize", {virtual_pool, builder});
  u64 vgpu = nvn_call("nvnMemoryPoolGetBufferAddress", {virtual_pool});
  // Maps 0x1000 bytes of w.pool from offset 0x2000 at virtual offset 0x30000, so vgpu + 0x30000
  // reaches the code written at 0x2000.
  u64 request[5] = {w.pool, 0x2000, 0x30000, 0x1000, 0};
  u64 requests = nvn_test::guest_block(40);
  std::memcpy(reinterpret_cast<void*>(requests), request, 40);
  nvn_call("nvnMemoryPoolMapVirtual", {virtual_pool, 1, requests});
  u64 program = ProgramWorld::program();
  const bool records_from_here = !records_read();
  testing::internal::CaptureStderr();
  nvn_call("nvnProgramSetShaders", {program, 2,
                                    ProgramWorld::records({{vgpu + 0x30000, ProgramWorld::control(0x40)},
                                                           {vgpu + 0x30fe0, ProgramWorld::control(0x40)}})});
  std::string err = testing::internal::GetCapturedStderr();
  // Missing records are said once, when the process first reads them.
  EXPECT_EQ(err.find("nvn: no " + w.spirv_dir + "results.tsv: storage buffers of translated shaders cannot be bound") !=
                std::string::npos,
            records_from_here)
      << err;
  // 0x30fe0 + 0x40 = 0x31020 passes the mapping's end at 0x30000 + 0x1000 = 0x31000.
  ASSERT_EQ(nvn::program_shaders(program)->size(), 1u);  // the second runs past its mapping
  EXPECT_EQ((*nvn::program_shaders(program))[0]->key, key);
  EXPECT_NE(err.find("stage 1: code"), std::string::npos) << err;
}

// A control section is read up to its last word (0x754): one whose last byte lies past a
// guard page is not read at all, and one that ends right after it loads.
TEST(Programs, ControlSectionsAreReadOnlyWhenTheirLastWordIsGuestMemory) {
  ProgramWorld w;
  const std::string key = w.code(0x3000, 0x44, 90);
  w.install(key, "stage.frag.spv");
  // A full section, copied below in part so that it ends right before a guard page.
  const u64 whole = ProgramWorld::control(0x44);
  u64 program = ProgramWorld::program();
  // The last word starts at 0x754, so 0x758 bytes hold it whole and 0x757 bytes cut it by one
  // byte.
  for (u64 bytes : {u64(0x757), u64(0x758)}) {
    SCOPED_TRACE(bytes);
    u8* control = nvn_test::before_guard(bytes);
    std::memcpy(control, reinterpret_cast<const void*>(whole), bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvn_call("nvnProgramSetShaders",
                       {program, 1, ProgramWorld::records({{w.gpu + 0x3000, reinterpret_cast<u64>(control)}})}),
              1u);
    const std::string err = testing::internal::GetCapturedStderr();
    const bool whole_words = bytes == 0x758;
    ASSERT_EQ(nvn::program_shaders(program)->size(), whole_words ? 1u : 0u) << err;
    // The short section is reported as not found for stage 0; the whole one loads silently.
    EXPECT_EQ(err.find("stage 0: code") == std::string::npos, whole_words) << err;
    if (whole_words) {
      EXPECT_EQ((*nvn::program_shaders(program))[0]->shared_memory_size, 256u);
    }
  }
}

// A replay reading a program's stages while the guest sets them again never reads a
// freed list.
TEST(Programs, ReaderNeverSeesAFreedStageList) {
  ProgramWorld w;
  std::string key = w.code(0, 0x40, 30);
  w.install(key, "stage.frag.spv");
  u64 program = ProgramWorld::program();
  // Both records name the same code, so every stage any list holds has this one key.
  u64 r = ProgramWorld::records({{w.gpu, ProgramWorld::control(0x40)}, {w.gpu, ProgramWorld::control(0x40)}});
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const auto* stages = nvn::program_shaders(program);
      // A null list is skipped; the check is only that a list seen is never freed while read.
      if (!stages) continue;
      for (const nvn::ShaderInfo* s : *stages) EXPECT_EQ(s->key, key);
    }
  });
  // Counts cycle 0, 1, 2, so the list is emptied and replaced 300 times while the reader runs.
  for (int i = 0; i < 300; ++i) nvn_call("nvnProgramSetShaders", {program, u64(i % 3), r});
  done = true;
  reader.join();
}

// What stands where a stage's SPIR-V belongs (a huge file, a link to a device, a FIFO, a
// folder) is refused at once with a line saying what was found, and the stage is a miss.
TEST(Programs, StageFilesThatAreNoSmallFilesAreRefusedAtOnce) {
  ProgramWorld w;
  u64 program = ProgramWorld::program();
  // Each kind gets its own seed, hence its own code bytes, offset and key, so no miss is hidden by
  // the once-per-key report.
  u8 seed = 60;
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    const std::string key = w.code(0x100 * seed, 0x4c, seed);
    const std::string path = w.spirv_dir + key + ".spv";
    // The hostile object takes the place of <key>.spv for this kind only.
    ASSERT_TRUE(nx::test::make_hostile(path, h.kind));
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvn_call("nvnProgramSetShaders",
                       {program, 1, ProgramWorld::records({{w.gpu + 0x100 * seed, ProgramWorld::control(0x4c)}})}),
              1u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(nvn::program_shaders(program)->empty());
    // First the reason the file was refused, then the usual miss line for the stage.
    EXPECT_NE(err.find("nvn: can't read " + path + " (" + h.reason), std::string::npos) << err;
    EXPECT_NE(err.find("): no " + path), std::string::npos) << err;
    // remove_all also removes a folder, so the path is free for the next kind.
    std::filesystem::remove_all(path);
    ++seed;
  }
}

// The shader records are read once a process: each kind of file that is no small file
// stands in their place in a child of its own, which finds it refused at once.
TEST(Programs, RecordsThatAreNoSmallFileAreRefusedAtOnce) {
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    // Records are read once per process, so each kind runs RecordsChild in a new process of this
    // same test binary, with the kind passed in its environment.
    nx::test::ChildResult r = nx::test::run_child("/proc/self/exe", {"--gtest_filter=Programs.RecordsChild"},
                                                  {std::string("NX_TEST_RECORDS_KIND=") + h.kind, "-NX_LOG",
                                                   "-NX_DATA_ROOT"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // A skipped child would not print this, so the check ensures the child really ran its test.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
  }
}

TEST(Programs, RecordsChild) {
  const char* kind = std::getenv("NX_TEST_RECORDS_KIND");
  // Runs only as the child; in a normal run it is skipped.
  if (!kind) GTEST_SKIP() << "run by RecordsThatAreNoSmallFileAreRefusedAtOnce";
  const char* reason = nullptr;
  for (const auto& h : nx::test::hostile_files())
    if (std::string(h.kind) == kind) reason = h.reason;
  ASSERT_NE(reason, nullptr) << kind;
  ProgramWorld w;
  // The child must be the first in its process to reach the records, or the hostile file would
  // never be looked at.
  ASSERT_FALSE(records_read());
  const std::string path = w.spirv_dir + "results.tsv";
  ASSERT_TRUE(nx::test::make_hostile(path, kind));
  const std::string key = w.code(0x100, 0x4c, 70);
  w.install(key, "stage.frag.spv");
  u64 program = ProgramWorld::program();
  testing::internal::CaptureStderr();
  nvn_call("nvnProgramSetShaders", {program, 1, ProgramWorld::records({{w.gpu + 0x100, ProgramWorld::control(0x4c)}})});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nvn: can't read " + path + " (" + reason), std::string::npos) << err;
  EXPECT_NE(err.find("nvn: no " + w.spirv_dir + "results.tsv: storage buffers of translated shaders cannot be bound"),
            std::string::npos)
      << err;
  // Refusing the records file does not refuse the stage: it loads from its own .spv.
  EXPECT_EQ(nvn::program_shaders(program)->size(), 1u);  // the stage loads without its records
}

TEST(ShaderMissDump, WritesCodeAndControl) {
  // Misses are only dumped with the variable set, and the folder is shared, so this runs on its
  // own.
  if (!std::getenv("NX_DUMP_SHADER_MISSES")) GTEST_SKIP() << "runs as its own entry with NX_DUMP_SHADER_MISSES=1";
  ProgramWorld w;
  std::string key = w.code(0x40, 0x48, 40);
  u64 control = ProgramWorld::control(0x48);
  nvn_call("nvnProgramSetShaders", {ProgramWorld::program(), 1, ProgramWorld::records({{w.gpu + 0x40, control}})});
  std::string dir = nvn_test::load_game() + "/shader_misses/";
  // A miss writes code_<key>.bin and ctrl_<key>.bin into the shader_misses folder.
  std::string code = read_file(dir + "code_" + key + ".bin"), ctrl = read_file(dir + "ctrl_" + key + ".bin");
  ASSERT_EQ(code.size(), 0x48u);
  EXPECT_EQ(std::memcmp(code.data(), reinterpret_cast<const void*>(w.memory + 0x40), 0x48), 0);
  // 2176 is 0x880, the size of the block control() allocates, so the whole section is dumped.
  ASSERT_EQ(ctrl.size(), 2176u);
  EXPECT_EQ(std::memcmp(ctrl.data(), reinterpret_cast<const void*>(control), 2176), 0);
}

// A section whose words are all there but which ends before the dump's 2,176 bytes is
// dumped as far as its words go.
TEST(ShaderMissDump, ControlEndingBeforeTheDumpIsDumpedAsFarAsItsWords) {
  if (!std::getenv("NX_DUMP_SHADER_MISSES")) GTEST_SKIP() << "runs as its own entry with NX_DUMP_SHADER_MISSES=1";
  ProgramWorld w;
  std::string key = w.code(0x200, 0x48, 41);
  const u64 whole = ProgramWorld::control(0x48);
  // 0x758 bytes end at a guard page: the last word is complete, but the dump's 2,176 bytes are not
  // there to read.
  u8* control = nvn_test::before_guard(0x758);
  std::memcpy(control, reinterpret_cast<const void*>(whole), 0x758);
  nvn_call("nvnProgramSetShaders",
           {ProgramWorld::program(), 1, ProgramWorld::records({{w.gpu + 0x200, reinterpret_cast<u64>(control)}})});
  std::string ctrl = read_file(nvn_test::load_game() + "/shader_misses/ctrl_" + key + ".bin");
  ASSERT_EQ(ctrl.size(), 0x758u);
  EXPECT_EQ(std::memcmp(ctrl.data(), control, 0x758), 0);
}
