// NVN entry points called with hostile counts, strides and sizes: arrays end right
// before an inaccessible page, so any read past them would fault. Each call is refused
// (nothing recorded, mapped or queued) with a log line, and the host lives on.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_binds.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/nvn_worker.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "tests/nvn_front/nvn_guest_fixture.h"

namespace nvn = nx::nvn;
using nx::s32;
using nx::u32;
using nx::u64;
using nx::u8;
using nvn_test::nvn_call;

namespace {

using nvn_test::before_guard;

template <class T>
u64 guarded(const std::vector<T>& items) {
  u8* at = before_guard(items.size() * sizeof(T));
  std::memcpy(at, items.data(), items.size() * sizeof(T));
  return reinterpret_cast<u64>(at);
}

u64 make_pool(u64 memory, u64 size) {
  u64 builder = nvn_test::guest_block(64), pool = nvn_test::guest_block(64);
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, memory, size});
  nvn_call("nvnMemoryPoolInitialize", {pool, builder});
  return pool;
}

u64 count_lines(const std::string& text, const std::string& line) { return nvn_test::count_of(text, line); }

// The count the last refusal line in `err` names.
bool last_refusal(const std::string& err, u64& n) {
  const size_t at = err.rfind(" refusals)");
  if (at == std::string::npos) return false;
  const size_t open = err.rfind('(', at);
  n = std::stoull(err.substr(open + 1, at - open - 1));
  return true;
}

// Refusals are logged the first 20 times in a process and every 1000th after: the count
// so far, read from the refusal's own line by refusing until one is logged (at most
// 1000 times; once in a process of its own).
u64 refusals_so_far() {
  for (int i = 0; i < 1000; ++i) {
    testing::internal::CaptureStderr();
    nvn::guest_array("counting", 0, 1, 1);
    u64 n = 0;
    if (last_refusal(testing::internal::GetCapturedStderr(), n)) return n;
  }
  ADD_FAILURE() << "no refusal logged in 1000 refusals";
  return 0;
}

// How many of `made` refusals after the first `before` are logged.
u64 logged_refusals(u64 before, u64 made) {
  u64 n = 0;
  for (u64 k = before + 1; k <= before + made; ++k) n += k <= 20 || k % 1000 == 0;
  return n;
}

struct Request {
  u64 pool, offset, virtual_offset, size;
  u32 storage_class, pad;
};
static_assert(sizeof(Request) == 40);

constexpr u8 kUntouched = 0xAB;

// Guest memory for an entry point that needs `needed` bytes at the answer: all but the
// last lie before a guard page, filled with kUntouched.
u64 past_guard(u64 needed) {
  u8* at = before_guard(needed - 1);
  std::memset(at, kUntouched, needed - 1);
  return reinterpret_cast<u64>(at);
}

bool untouched(u64 address, u64 size) {
  for (u64 k = 0; k < size; ++k)
    if (reinterpret_cast<const u8*>(address)[k] != kUntouched) return false;
  return true;
}

// A host entry point called directly with up to eight arguments; answers its x0.
u64 host_call(const char* name, const std::vector<u64>& args) {
  auto cpu = std::make_unique<nx::CPU>(nvn_test::fresh_cpu());
  for (size_t k = 0; k < args.size(); ++k) cpu->x[k] = args[k];
  nx::HostFn fn = nx::hle_lookup(name);
  EXPECT_NE(fn, nullptr) << name;
  if (fn) fn(*cpu);
  return cpu->x[0];
}

// A control section of the synthetic game's form for code of `code_size` bytes.
u64 control_section(u32 code_size) {
  const u64 c = nvn_test::guest_block(0x880);
  nx::CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = c;
  cpu.x[1] = code_size;
  nx::call(cpu, nvn_test::main_symbol("nvn_control_section"));
  return c;
}

}  // namespace

// Every array entry point with a count one above (and far above) what its array holds.
TEST(Hostile, ArrayCountsPastTheirArraysRecordNothing) {
  const u64 handles = guarded<u64>({0x11, 0x22});
  const u64 ranges = guarded<u64>({0x100000000, 256});
  const u64 three_floats = guarded<float>({0, 0, 64});
  struct Case {
    const char* name;
    std::vector<u64> args;  // after the command buffer
  };
  u64 refusals = 0;  // so far, when the last call's line said so
  bool known = false;
  for (u64 count : {u64(3), u64(0x7fffffff)}) {
    const std::vector<Case> cases = {
        {"nvnCommandBufferCallCommands", {count, handles}},
        {"nvnCommandBufferBindTextures", {0, 0, count, handles}},
        {"nvnCommandBufferBindImages", {0, 0, count, handles}},
        {"nvnCommandBufferBindTexturesDeferred", {0, 0, count, handles}},
        {"nvnCommandBufferBindUniformBuffers", {0, 0, count - 1, ranges}},
        {"nvnCommandBufferBindStorageBuffers", {0, 0, count - 1, ranges}},
        {"nvnCommandBufferBindStorageBuffersDeferred", {0, 0, count - 1, ranges}},
        {"nvnCommandBufferBindVertexBuffers", {0, count - 1, ranges}},
        {"nvnCommandBufferSetRenderTargets", {count, handles, 0, 0, 0}},
        {"nvnCommandBufferSetRenderTargets", {2, handles, handles + 8, 0, 0}},
        {"nvnCommandBufferClearColor", {0, three_floats, 0xF}},
        {"nvnCommandBufferSetViewports", {0, count, three_floats}},
        {"nvnCommandBufferSetScissors", {0, count, three_floats}},
        {"nvnCommandBufferSetDepthRanges", {0, count, three_floats + 8}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " count " + std::to_string(count));
      u64 cb = nvn_test::guest_block(256);
      nvn_call("nvnCommandBufferInitialize", {cb, 0});
      std::vector<u64> args = {cb};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.resize(6);
      if (count == 3 && !known) refusals = refusals_so_far();
      testing::internal::CaptureStderr();
      nvn_call(c.name, {args[0], args[1], args[2], args[3], args[4], args[5]});
      const std::string err = testing::internal::GetCapturedStderr();
      if (count == 3 && logged_refusals(refusals, 1)) {
        EXPECT_NE(err.find("are not guest memory: refused"), std::string::npos) << err;
      }
      known = last_refusal(err, refusals);
      auto list = nvn::command_list(nvn_call("nvnCommandBufferEndRecording", {cb}));
      ASSERT_TRUE(list);
      EXPECT_TRUE(list->commands.empty());
    }
  }
  // The arrays themselves, with their true counts, are still read.
  u64 cb = nvn_test::guest_block(256);
  nvn_call("nvnCommandBufferInitialize", {cb, 0});
  nvn_call("nvnCommandBufferCallCommands", {cb, 2, handles});
  nvn_call("nvnCommandBufferBindVertexBuffers", {cb, 0, 1, ranges});
  auto list = nvn::command_list(nvn_call("nvnCommandBufferEndRecording", {cb}));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->commands.size(), 3u);
  EXPECT_EQ(list->commands[1].a[0], 0x22u);
  EXPECT_EQ(list->commands[2].a[1], 256u);
}

TEST(Hostile, ProgramsAndVirtualMappingsPastTheirArraysAreRefused) {
  u64 memory = nvn_test::guest_block(0x1000);
  u64 physical = make_pool(memory, 0x1000);
  u64 virtual_pool = make_pool(0, 0x100000);
  const u64 code = nvn_call("nvnMemoryPoolGetBufferAddress", {physical});
  u64 program = nvn_test::guest_block(64);
  nvn_call("nvnProgramInitialize", {program, 0});
  const u64 records = guarded<u64>({0, 0});
  u64 before = refusals_so_far();
  testing::internal::CaptureStderr();
  EXPECT_EQ(nvn_call("nvnProgramSetShaders", {program, 2, records}), 0u);
  EXPECT_EQ(nvn_call("nvnProgramSetShadersExt", {program, 0x7fffffff, records}), 0u);
  // One record whose control section lies past the guard: not found, not read.
  const u64 control = reinterpret_cast<u64>(before_guard(0x100));
  const u64 one = guarded<u64>({code, control});
  EXPECT_EQ(nvn_call("nvnProgramSetShaders", {program, 1, one}), 1u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(err, "nvn: SetShaders:"), logged_refusals(before, 2)) << err;
  EXPECT_NE(err.find("not found"), std::string::npos) << err;

  std::vector<Request> one_request = {{physical, 0, 0x10000, 0x1000, 0, 0}};
  const u64 requests = guarded(one_request);
  before = refusals_so_far();
  testing::internal::CaptureStderr();
  EXPECT_EQ(nvn_call("nvnMemoryPoolMapVirtual", {virtual_pool, 2, requests}), 0u);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(err, "nvn: MapVirtual:"), logged_refusals(before, 1)) << err;
  EXPECT_EQ(nvn::pool_host(*nvn::get<nvn::MemoryPool>(virtual_pool), 0x10000), nullptr);
}

// Mappings must lie inside their physical pool: a 0x1000-byte pool maps no page of what
// lies beyond it, while mappings inside it still work.
TEST(Hostile, VirtualMappingsPastThePhysicalPoolAreRefused) {
  u64 memory = nvn_test::guest_block(0x2000);
  u64 physical = make_pool(memory, 0x1000);
  u64 virtual_pool = make_pool(0, 0x100000);
  struct Case {
    u64 offset, size;
    bool mapped;
  } cases[] = {{0, 0x1000, true},           {0x800, 0x800, true},         {0x800, 0x801, false},
               {0x40000000, 0x10, false},  {0x1000, 1, false},           {0x10, ~u64(0), false},
               {~u64(0) - 0x10, 0x20, false}};
  u64 at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    at += 0x10000;
    std::vector<Request> r = {{physical, c.offset, at, c.size, 0, 0}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvn_call("nvnMemoryPoolMapVirtual", {virtual_pool, 1, guarded(r)}), c.mapped ? 1u : 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    const u8* host = nvn::pool_host(*nvn::get<nvn::MemoryPool>(virtual_pool), at);
    if (c.mapped) {
      EXPECT_EQ(host, reinterpret_cast<u8*>(memory + c.offset));
    } else {
      EXPECT_EQ(host, nullptr);
      EXPECT_NE(err.find("do not fit physical pool"), std::string::npos) << err;
    }
  }
}

// A virtual pool needs no storage of its own, so its size alone can use up the range.
TEST(Hostile, PoolsWithoutAGpuRangeFailToInitialise) {
  u64 memory = nvn_test::guest_block(0x1000);
  testing::internal::CaptureStderr();
  u64 builder = nvn_test::guest_block(64), pool = nvn_test::guest_block(64);
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, 0, u64(1) << 63});
  EXPECT_EQ(nvn_call("nvnMemoryPoolInitialize", {pool, builder}), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nvn: no GPU range for"), std::string::npos) << err;
  EXPECT_EQ(nvn_call("nvnMemoryPoolGetBufferAddress", {pool}), 0u);
  // The address space is still there for pools that fit.
  u64 fits = make_pool(memory, 0x1000);
  EXPECT_NE(nvn_call("nvnMemoryPoolGetBufferAddress", {fits}), 0u);
}

// Strides and regions whose reads would leave guest memory drop the write.
TEST(Hostile, TexelWritesWithHostileStridesAreDropped) {
  u64 memory = nvn_test::guest_block(0x10000);
  u64 pool = make_pool(memory, 0x10000);
  u64 builder = nvn_test::guest_block(128), texture = nvn_test::guest_block(256);
  nvn_call("nvnTextureBuilderSetDefaults", {builder});
  nvn_call("nvnTextureBuilderSetTarget", {builder, 1});
  nvn_call("nvnTextureBuilderSetFormat", {builder, 37});
  nvn_call("nvnTextureBuilderSetSize2D", {builder, 16, 16});
  nvn_call("nvnTextureBuilderSetStorage", {builder, pool, 0});
  ASSERT_EQ(nvn_call("nvnTextureInitialize", {texture, builder}), 1u);
  const std::vector<s32> full = {0, 0, 0, 16, 16, 2};
  const u64 region = guarded(full);
  const u64 data = reinterpret_cast<u64>(before_guard(16 * 16 * 4 * 2));
  const u64 before = refusals_so_far();
  struct Case {
    u64 region, row, image;
  } cases[] = {
      {region, u64(1) << 40, 0},        // the row stride of the report
      {region, 64, u64(1) << 62},       // the second layer lies far away
      {region, ~u64(0), 0},             // wraps around
      {region, 65, 0},                  // one byte too far each row
      {region + 4, 0, 0},               // the region's last word is past the guard
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) nvn_call("nvnTextureWriteTexelsStrided", {texture, 0, c.region, data, c.row, c.image});
  nvn_call("nvnTextureWriteTexelsStrided", {texture, 0, region, data, 64, 1024});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(err, "are not guest memory: refused"), logged_refusals(before, 5)) << err;
  nvn::Texture* t = nvn::get<nvn::Texture>(texture);
  ASSERT_EQ(t->texel_writes.size(), 1u) << "only the packed write lands";
  EXPECT_EQ(t->texel_writes[0].bytes.size(), 2048u);
}

// Without a submit's snapshot a deferred bind reads its array at replay: an array that
// is no longer guest memory binds nothing.
TEST(Hostile, DeferredBindsReadOnlyGuestArraysAtReplay) {
  const u64 handles = guarded<u64>({0x11, 0x22});
  nvn::replay::g_state.textures[1][4] = 0;
  nvn::replay::g_state.textures[1][5] = 0;
  nvn::CmdList list;
  nvn::Cmd bind;
  bind.op = nvn::Cmd::DeferredBind;
  bind.n = 3;  // one past the array
  bind.mask = 0;
  bind.a[0] = handles;
  bind.i[0] = 1;
  bind.i[1] = 4;
  nvn::Targets targets{};
  const u64 before = refusals_so_far();
  testing::internal::CaptureStderr();
  nvn::draw_command(VK_NULL_HANDLE, bind, list, targets);
  bind.a[0] = 0x10;  // not guest memory at all
  nvn::draw_command(VK_NULL_HANDLE, bind, list, targets);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(err, "nvn: a deferred bind at replay:"), logged_refusals(before, 2)) << err;
  EXPECT_EQ(nvn::replay::g_state.textures[1][4], 0u);
  bind.a[0] = handles;
  bind.n = 2;
  nvn::draw_command(VK_NULL_HANDLE, bind, list, targets);
  EXPECT_EQ(nvn::replay::g_state.textures[1][4], 0x11u);
  EXPECT_EQ(nvn::replay::g_state.textures[1][5], 0x22u);
}

// A submit snapshots the arrays of its deferred binds of up to 64 elements (16 bytes an
// element for buffer ranges), and only those: larger ones are read at replay.
TEST(Hostile, SubmitSnapshotsDeferredArraysOfUpTo64Elements) {
  struct Case {
    u32 kind, count;
    bool snapshot;
  } cases[] = {{0, 1, true}, {0, 64, true}, {0, 65, false}, {3, 64, true}, {3, 65, false}};
  auto list = std::make_shared<nvn::CmdList>();
  std::vector<u64> arrays;
  for (const Case& c : cases) {
    const u64 words = c.kind >= 2 ? 2ull * c.count : c.count;
    std::vector<u64> items(words);
    for (u64 k = 0; k < words; ++k) items[k] = 0x1000 * arrays.size() + k;
    arrays.push_back(guarded<u64>(items));
    nvn::Cmd bind;
    bind.op = nvn::Cmd::DeferredBind;
    bind.n = c.count;
    bind.mask = c.kind;
    bind.a[0] = arrays.back();
    list->commands.push_back(bind);
  }
  const auto words = nvn::deferred_snapshot({list});
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " count " << c.count);
    ASSERT_EQ(words.count(arrays[k]), c.snapshot ? 1u : 0u);
    if (!c.snapshot) continue;
    const std::vector<u64>& copy = words.at(arrays[k]);
    ASSERT_EQ(copy.size(), c.kind >= 2 ? 2ull * c.count : c.count);
    EXPECT_EQ(std::memcmp(copy.data(), reinterpret_cast<const void*>(arrays[k]), copy.size() * 8), 0);
  }
}

// Every entry point that reads or writes through a guest pointer, with the pointer placed
// so that the last byte it needs lies on a page that is not guest memory: each call is
// refused with a counted line (nothing recorded, submitted, written or looked up).
TEST(Hostile, PointersWhoseLastByteIsPastAGuardAreRefused) {
  const u64 handles = guarded<u64>({0x11, 0x22});
  const u64 out = nvn_test::guest_block(16);
  const u64 name = reinterpret_cast<u64>(before_guard(24));
  std::memset(reinterpret_cast<void*>(name), 'n', 24);  // no end before the guard
  u64 pool_memory = nvn_test::guest_block(0x10000);
  const u64 pool = make_pool(pool_memory, 0x10000);
  const u64 layout_builder = nvn_test::guest_block(128), texture = nvn_test::guest_block(256);
  nvn_call("nvnTextureBuilderSetDefaults", {layout_builder});
  nvn_call("nvnTextureBuilderSetTarget", {layout_builder, 1});
  nvn_call("nvnTextureBuilderSetFormat", {layout_builder, 37});
  nvn_call("nvnTextureBuilderSetSize2D", {layout_builder, 16, 16});
  nvn_call("nvnTextureBuilderSetStorage", {layout_builder, pool, 0});
  nvn_call("nvnTextureBuilderSetPackagedTextureLayout", {layout_builder, past_guard(8)});
  enum Refusal { kRecordsNothing, kSubmitsNothing, kAnswersZero, kAnswersOne, kWritesNothing, kNoLayout };
  struct Case {
    const char* name;
    std::vector<u64> args;  // a command buffer first for kRecordsNothing
    Refusal refusal;
    u64 written = 0, bytes = 0;  // kWritesNothing: what must stay as it was
  };
  const u64 cb = 0;  // replaced by a fresh command buffer
  const u64 out_past = past_guard(4);
  const std::vector<Case> cases = {
      {"nvnQueueSubmitCommands", {0, 3, handles}, kSubmitsNothing},
      {"nvnQueueSubmitCommands", {0, 1, past_guard(8)}, kSubmitsNothing},
      {"nvnCommandBufferSetBlendColor", {cb, past_guard(16)}, kRecordsNothing},
      {"nvnCommandBufferUpdateUniformBuffer", {cb, 0x100000000, 256, 0, 16, past_guard(16)}, kRecordsNothing},
      {"nvnCommandBufferCopyTextureToTexture", {cb, 0, 0, past_guard(24), 0, 0, 0, 0}, kRecordsNothing},
      {"nvnCommandBufferCopyTextureToTexture", {cb, 0, 0, 0, 0, 0, past_guard(24), 0}, kRecordsNothing},
      {"nvnDeviceGetTimestampInNanoseconds", {0, past_guard(16)}, kAnswersZero},
      {"nvnBootstrapLoader", {name}, kAnswersZero},
      {"nvnDeviceGetProcAddress", {0, name}, kAnswersZero},
      {"nvnTextureInitialize", {texture, layout_builder}, kNoLayout},
      {"nvnWindowAcquireTexture", {0, 0, out_past}, kAnswersOne, out_past, 3},
      {"nvnDeviceGetInteger", {0, 0, out_past}, kWritesNothing, out_past, 3},
      {"nvnSamplerGetMinMagFilter", {0, out, out_past}, kWritesNothing, out, 16},
      {"nvnSamplerGetWrapMode", {0, out, out + 4, out_past}, kWritesNothing, out, 16},
      {"nvnSamplerGetLodClamp", {0, out_past, out}, kWritesNothing, out, 16},
      {"nvnSamplerGetCompare", {0, out, out_past}, kWritesNothing, out, 16},
      {"nvnSamplerGetBorderColor", {0, past_guard(16)}, kWritesNothing},
  };
  u64 refusals = 0;
  bool known = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(reinterpret_cast<void*>(out), kUntouched, 16);
    std::vector<u64> args = c.args;
    if (c.refusal == kRecordsNothing) {
      args[0] = nvn_test::guest_block(256);
      nvn_call("nvnCommandBufferInitialize", {args[0], 0});
    }
    const u64 submits = nvn::submits_issued();
    if (!known) refusals = refusals_so_far();
    testing::internal::CaptureStderr();
    const u64 result = host_call(c.name, args);
    const std::string err = testing::internal::GetCapturedStderr();
    if (logged_refusals(refusals, 1)) {
      EXPECT_NE(err.find(" guest memory: refused ("), std::string::npos) << err;
    }
    known = last_refusal(err, refusals);
    switch (c.refusal) {
      case kRecordsNothing: {
        auto list = nvn::command_list(nvn_call("nvnCommandBufferEndRecording", {args[0]}));
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->commands.empty());
        break;
      }
      case kSubmitsNothing: EXPECT_EQ(nvn::submits_issued(), submits); break;
      case kAnswersZero: EXPECT_EQ(result, 0u); break;
      case kAnswersOne: EXPECT_EQ(result, 1u); break;
      case kWritesNothing: break;
      case kNoLayout: {
        EXPECT_EQ(result, 1u);
        const nvn::Texture* t = nvn::get<nvn::Texture>(texture);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->block_height, 0u) << "the layout word was not read";
        break;
      }
    }
    if (c.bytes) {
      EXPECT_TRUE(untouched(c.written, c.bytes));
    }
  }
  // The same calls with every byte in guest memory still answer.
  std::memset(reinterpret_cast<void*>(name + 23), 0, 1);
  EXPECT_NE(host_call("nvnDeviceGetProcAddress", {0, name}), 0u);
  EXPECT_EQ(host_call("nvnWindowAcquireTexture", {0, 0, out}), 0u);
  EXPECT_FALSE(untouched(out, 4));
}

// A check holds only while guest memory is held: made on a thread that holds none (by an
// entry point registered as touching nothing of the guest's) it is refused with a line
// saying so, while with a hold the same bytes pass.
TEST(Hostile, ChecksWithoutGuestMemoryHeldAreRefused) {
  const u64 bytes = nvn_test::guest_block(16);
  struct Check {
    const char* what;
    bool (*check)(const char* what, u64 address);
  } checks[] = {
      {"an unheld read", [](const char* what, u64 a) { return nvn::guest_array(what, a, 2, 8); }},
      {"an unheld write", [](const char* what, u64 a) { return nvn::guest_output(what, a, 16); }},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.what);
    const u64 before = refusals_so_far();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.check(c.what, bytes));
    const std::string err = testing::internal::GetCapturedStderr();
    if (logged_refusals(before, 1)) {
      EXPECT_NE(err.find("nvn: " + std::string(c.what) + ": guest memory checked without holding it: refused ("),
                std::string::npos)
          << err;
    }
    nx::MemoryUse use;
    EXPECT_TRUE(c.check(c.what, bytes));
  }
}

// A pool's storage must be guest memory, and writable unless the GPU never reaches it:
// a refused pool fails to initialise and leaves nothing that reads or writes it.
TEST(Hostile, PoolsOverMemoryThatIsNotTheGuestsAreRefused) {
  constexpr u32 kGpuNoAccess = 0x8, kPhysical = 0x100;
  const u64 ends_early = reinterpret_cast<u64>(before_guard(0x1000));
  std::vector<u8> host(0x2000);
  const u64 host_memory = (reinterpret_cast<u64>(host.data()) + 0xFFF) & ~u64(0xFFF);
  const u64 read_only = reinterpret_cast<u64>(before_guard(0x2000));
  nx::vm_set(read_only, 0x2000, nx::kMemNormal, nx::kPermR);
  const u64 writable = nvn_test::guest_block(0x2000);
  struct Case {
    const char* what;
    u64 memory, size;
    u32 flags;
    bool made, in_gpu_map;
  } cases[] = {
      {"runs past a guard page", ends_early, 0x2000, 0, false, false},
      {"host memory", host_memory, 0x1000, 0, false, false},
      {"read-only", read_only, 0x2000, 0, false, false},
      {"read-only physical", read_only, 0x2000, kGpuNoAccess | kPhysical, false, false},
      {"read-only, no GPU access", read_only, 0x2000, kGpuNoAccess, true, false},
      {"writable", writable, 0x2000, 0, true, true},
      {"writable, no GPU access", writable, 0x2000, kGpuNoAccess, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u64 builder = nvn_test::guest_block(64), pool = nvn_test::guest_block(64);
    nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
    nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, c.memory, c.size});
    nvn_call("nvnMemoryPoolBuilderSetFlags", {builder, c.flags});
    const u64 before = refusals_so_far();
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvn_call("nvnMemoryPoolInitialize", {pool, builder}), c.made ? 1u : 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(err, "nvn: MemoryPoolInitialize:"), c.made ? 0u : logged_refusals(before, 1)) << err;
    const u64 gpu = nvn_call("nvnMemoryPoolGetBufferAddress", {pool});
    EXPECT_EQ(gpu != 0, c.made);
    EXPECT_EQ(nvn_call("nvnMemoryPoolMap", {pool}), c.made ? c.memory : 0u);
    u64 offset = 0;
    EXPECT_EQ(gpu && nvn::pool_at_gpu(gpu + 0x1000, &offset) == nvn::get<nvn::MemoryPool>(pool), c.in_gpu_map);
    // A stage whose code would lie on the guard page is not found, never read.
    if (c.memory == ends_early) {
      const u64 program = nvn_test::guest_block(64);
      nvn_call("nvnProgramInitialize", {program});
      testing::internal::CaptureStderr();
      EXPECT_EQ(nvn_call("nvnProgramSetShaders", {program, 1, guarded<u64>({gpu + 0x1000, control_section(0x40)})}),
                1u);
      const std::string set = testing::internal::GetCapturedStderr();
      EXPECT_NE(set.find("not found"), std::string::npos) << set;
    }
  }
  // Nothing maps a read-only pool into a virtual one for the GPU to write.
  const u64 builder = nvn_test::guest_block(64), physical = nvn_test::guest_block(64);
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, read_only, 0x2000});
  nvn_call("nvnMemoryPoolBuilderSetFlags", {builder, kGpuNoAccess});
  ASSERT_EQ(nvn_call("nvnMemoryPoolInitialize", {physical, builder}), 1u);
  const u64 virtual_pool = make_pool(0, 0x100000);
  std::vector<Request> r = {{physical, 0, 0x10000, 0x1000, 0, 0}};
  nvn_call("nvnMemoryPoolMapVirtual", {virtual_pool, 1, guarded(r)});
  EXPECT_EQ(nvn::pool_host(*nvn::get<nvn::MemoryPool>(virtual_pool), 0x10000), nullptr);
}
