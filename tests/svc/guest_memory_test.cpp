// The memory states the mapping calls check, and the guest pointers every call checks
// against the region map before using them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/service.h"
#include "runtime/svc.h"
#include "tests/svc/svc_fixture.h"

using namespace nx;

namespace {

// The alias pages these tests map. Shared memory is never unmapped by the guest and a
// shrunk heap leaves records of its own, so the fixture puts the map back as it found it
// for the other tests of the program, which query it.
constexpr u64 kScratch = kAliasBase + 0x2000000, kScratchSize = 0x8000000;

class GuestMemory : public svc_test::SvcFixture {
 protected:
  void SetUp() override { map_ = vm_ranges(0, kAddressSpaceEnd); }
  void TearDown() override {
    EXPECT_EQ(call(0x01, {0, 0}), 0u) << "the heap shrinks back to nothing";
    decommit(kScratch, kScratchSize);
    for (const VmPiece& p : map_) vm_map(p.base, p.size, p.state, p.perm, p.owner, p.origin);
  }
  std::vector<VmPiece> map_;
  void heap(u64 size) { ASSERT_EQ(call(0x01, {0, size}), 0u); }
  VmRegion query(u64 addr) { return vm_query(addr); }
};

u8* ptr(u64 a) { return reinterpret_cast<u8*>(a); }

bool all_bytes(u64 addr, u64 size, u8 v) {
  for (u64 i = 0; i < size; i++)
    if (ptr(addr)[i] != v) return false;
  return true;
}

}  // namespace

// Every mapping call looks at the state of each page it touches; a page in the wrong
// state answers 0xD401 and nothing changes: live heap pages are never overwritten or
// released, and only the call that made a mapping undoes it.
TEST_F(GuestMemory, MappingCallsCheckEveryPageState) {
  heap(0x100000);
  std::memset(ptr(kHeapBase), 0x11, 0x100000);
  const u64 base = kScratch;
  const u64 mirror = base, phys = base + 0x100000, shared = base + 0x200000,
            transfer = base + 0x300000, spare = base + 0x400000;
  ASSERT_EQ(call(0x04, {mirror, kHeapBase, 0x4000}), 0u);
  ASSERT_EQ(call(0x2C, {phys, 0x4000}), 0u);
  std::memset(ptr(phys), 0x22, 0x4000);
  auto shm = make_shared_memory("states", 0x2000);
  std::memset(ptr(shm->backing), 0x33, 0x2000);
  u32 shm_handle = handle_add(shm);
  ASSERT_EQ(call(0x13, {shm_handle, shared, 0x2000}), 0u);
  ASSERT_EQ(call(0x15, {0, kHeapBase + 0x10000, 0x2000}), 0u);
  u32 tm = u32(cpu.x[1]);
  ASSERT_EQ(call(0x51, {tm, transfer, 0x2000}), 0u);

  struct Case {
    const char* what;
    u32 number;
    std::vector<u64> args;
  };
  const std::vector<Case> refused = {
      {"map memory onto live heap pages", 0x04, {kHeapBase + 0x8000, kHeapBase, 0x1000}},
      {"map memory onto a mapping", 0x04, {mirror + 0x1000, kHeapBase + 0x20000, 0x1000}},
      {"map memory onto physical memory", 0x04, {phys, kHeapBase, 0x1000}},
      {"map memory across a free page and a mapping", 0x04, {mirror - 0x1000, kHeapBase, 0x2000}},
      {"map memory from a mapping", 0x04, {spare, mirror, 0x1000}},
      {"map memory from free pages", 0x04, {spare, spare + 0x10000, 0x1000}},
      {"map memory from shared memory", 0x04, {spare, shared, 0x1000}},
      {"unmap memory naming another source", 0x05, {mirror, kHeapBase + 0x1000, 0x1000}},
      {"unmap memory of heap pages", 0x05, {kHeapBase + 0x20000, kHeapBase, 0x1000}},
      {"unmap memory of physical memory", 0x05, {phys, kHeapBase, 0x1000}},
      {"unmap memory past its mapping", 0x05, {mirror, kHeapBase, 0x5000}},
      {"unmap memory of transfer memory", 0x05, {transfer, kHeapBase + 0x10000, 0x1000}},
      {"map physical over a mapping", 0x2C, {mirror, 0x1000}},
      {"map physical over shared memory", 0x2C, {shared, 0x1000}},
      {"map physical onto the heap", 0x2C, {kHeapBase, 0x1000}},
      {"map physical into the stack region", 0x2C, {kStackBase + 0x7000000, 0x1000}},
      {"unmap physical of the heap", 0x2D, {kHeapBase, 0x1000}},
      {"unmap physical of shared memory", 0x2D, {shared, 0x1000}},
      {"unmap physical of a mapping", 0x2D, {mirror, 0x1000}},
      {"unmap physical across physical memory and a mapping", 0x2D, {mirror, phys - mirror + 0x1000}},
      {"map shared memory onto the heap", 0x13, {shm_handle, kHeapBase, 0x1000}},
      {"map shared memory onto a mapping", 0x13, {shm_handle, mirror, 0x1000}},
      {"map transfer memory onto physical memory", 0x51, {tm, phys, 0x1000}},
      {"unmap transfer memory of the heap", 0x52, {tm, kHeapBase, 0x1000}},
      {"unmap transfer memory of shared memory", 0x52, {tm, shared, 0x1000}},
  };
  for (const Case& c : refused) EXPECT_EQ(call(c.number, c.args), 0xD401u) << c.what;

  // Nothing moved: every page still has its state and its bytes.
  EXPECT_TRUE(all_bytes(kHeapBase, 0x100000, 0x11));
  EXPECT_TRUE(all_bytes(mirror, 0x4000, 0x11));
  EXPECT_TRUE(all_bytes(phys, 0x4000, 0x22));
  EXPECT_TRUE(all_bytes(shared, 0x2000, 0x33));
  EXPECT_TRUE(all_bytes(transfer, 0x2000, 0x11));
  EXPECT_EQ(query(kHeapBase).state, 5u);
  EXPECT_EQ(query(kHeapBase).size, 0x100000u);
  EXPECT_EQ(query(mirror).state, 0xEu);
  EXPECT_EQ(query(phys).state, 5u);
  EXPECT_EQ(query(shared).state, 6u);
  EXPECT_EQ(query(transfer).state, 0xEu);
  EXPECT_EQ(query(spare).state, 0u);
  EXPECT_EQ(query(kStackBase + 0x7000000).state, 0u);

  // Shared memory mapped again lands on live pages and carries its bytes.
  ASSERT_EQ(call(0x13, {shm_handle, spare, 0x2000}), 0u);
  EXPECT_TRUE(all_bytes(spare, 0x2000, 0x33));
  EXPECT_EQ(shm->backing, spare);

  // What a call made, the matching call undoes, in parts too.
  std::memset(ptr(mirror + 0x2000), 0x44, 0x2000);
  ASSERT_EQ(call(0x05, {mirror + 0x2000, kHeapBase + 0x2000, 0x2000}), 0u);
  EXPECT_TRUE(all_bytes(kHeapBase + 0x2000, 0x2000, 0x44));
  EXPECT_EQ(query(mirror + 0x2000).state, 0u);
  EXPECT_EQ(call(0x05, {mirror, kHeapBase + 0x2000, 0x2000}), 0xD401u);  // the wrong source
  ASSERT_EQ(call(0x05, {mirror, kHeapBase, 0x2000}), 0u);
  EXPECT_EQ(query(mirror).state, 0u);
  // Physical memory again over pages it backs (and a free one) keeps their bytes.
  ASSERT_EQ(call(0x2C, {phys - 0x1000, 0x6000}), 0u);
  EXPECT_TRUE(all_bytes(phys, 0x4000, 0x22));
  ASSERT_EQ(call(0x2D, {phys - 0x1000, 0x6000}), 0u);
  EXPECT_EQ(query(phys).state, 0u);
  ASSERT_EQ(call(0x52, {tm, transfer, 0x2000}), 0u);
  EXPECT_EQ(query(transfer).state, 0u);
}

// Pointers the guest passes are checked against the region map first: an unmapped or
// partly mapped one answers the console's result instead of faulting in the host.
TEST_F(GuestMemory, PointerArgumentsAreCheckedBeforeUse) {
  heap(0x10000);
  const u64 end = kHeapBase + 0x10000;     // an inaccessible page follows the heap
  const u64 unmapped = kScratch + 0x5000000;  // aligned, free
  u64 session = 0;
  ASSERT_EQ(ipc_connect("sm:", &session), 0u);
  std::memcpy(ptr(end - 3), "sm:", 3);  // a name running into the inaccessible page
  std::memcpy(ptr(kHeapBase), "sm:\0", 4);
  std::memset(ptr(end - 16), 'x', 13);   // debug text up to the last 3 bytes

  struct Case {
    const char* what;
    u32 number;
    std::vector<u64> args;
    u32 result;
  };
  const std::vector<Case> cases = {
      {"user-buffer request past the heap", 0x22, {end - 0x80, 0x100, session}, 0xCC01},
      {"user-buffer request in free memory", 0x22, {unmapped, 0x1000, session}, 0xCC01},
      {"query memory into address 0", 0x06, {0, 0, kHeapBase}, 0xE601},
      {"query memory across the heap end", 0x06, {end - 8, 0, kHeapBase}, 0xE601},
      {"wait on a null handle list", 0x18, {0, 0, 1, 0}, 0xE601},
      {"wait on an unmapped handle list", 0x18, {0, unmapped, 1, 0}, 0xE601},
      {"wait on a handle list across the heap end", 0x18, {0, end - 4, 2, 0}, 0xE601},
      {"lock an unmapped mutex", 0x1A, {0x10001, unmapped, 0x10002}, 0xCC01},
      {"lock a mutex past the heap", 0x1A, {0x10001, end, 0x10002}, 0xCC01},
      {"unlock an unmapped mutex", 0x1B, {unmapped}, 0xCC01},
      {"wait on a condition with an unmapped mutex", 0x1C, {unmapped, kHeapBase + 8, 1, 0}, 0xCC01},
      {"wait on an unmapped condition", 0x1C, {kHeapBase + 8, unmapped, 1, 0}, 0xCC01},
      {"signal an unmapped condition", 0x1D, {unmapped, 1}, 0xCC01},
      {"wait for an unmapped address", 0x34, {unmapped, 0, 0, 0}, 0xCC01},
      {"signal an unmapped address", 0x35, {unmapped, 1, 0, 1}, 0xCC01},
      {"debug text across the heap end", 0x27, {end - 16, 20}, 0xE601},
      {"port name across the heap end", 0x1F, {0, end - 3}, 0xE601},
      {"port name at address 0", 0x1F, {0, 0}, 0xE601},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.number, c.args), c.result) << c.what;

  // The same calls on mapped memory go through.
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(0x27, {end - 16, 13}), 0u);
  EXPECT_EQ(call(0x1F, {0, kHeapBase}), 0u);
  EXPECT_EQ(call(0x06, {end - 40, 0, kHeapBase}), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[guest] xxxxxxxxxxxxx\n"), std::string::npos);
  u64 record_base;
  std::memcpy(&record_base, ptr(end - 40), 8);
  EXPECT_EQ(record_base, kHeapBase);
}
