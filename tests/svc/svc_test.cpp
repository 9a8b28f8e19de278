// Supervisor calls as the guest makes them: registers in, result in x0, outputs in x1/x2.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/hle.h"
#include "runtime/service.h"
#include "runtime/svc.h"
#include "runtime/thread.h"
#include "tests/svc/svc_fixture.h"

using namespace nx;

namespace {

// Adds two helpers to the common fixture: one that resizes the heap through call 0x01, and one
// that reads a single region back through call 0x06.
class Svc : public svc_test::SvcFixture {
 protected:
  // Passes the size in x1 and returns the result code; on success the heap's address is left in
  // x1, which the heap test checks against kHeapBase.
  u64 heap(u64 size) { return call(0x01, {0, size}); }

  // Unpacks the 40-byte record that call 0x06 writes: base at 0, size at 8, state at 16, perm at
  // 24, and zero words at 20 and from 28 to 39. The call must answer 0 in x0 and 0 in x1.
  VmRegion query(u64 addr) {
    // Allocated once with kernel_alloc so the record lies in guest memory, since the call checks
    // its output pointer against the region map.
    static u8* const rec = reinterpret_cast<u8*>(kernel_alloc(40, 16));  // guest memory
    // Filling the record with 0xAA means any word the call leaves unwritten fails the zero checks
    // below instead of passing on a leftover zero.
    std::memset(rec, 0xAA, 40);
    EXPECT_EQ(call(0x06, {reinterpret_cast<u64>(rec), 7, addr}), 0u);
    EXPECT_EQ(cpu.x[1], 0u);
    VmRegion r;
    u32 zeros[4];
    std::memcpy(&r.base, rec, 8);
    std::memcpy(&r.size, rec + 8, 8);
    std::memcpy(&r.state, rec + 16, 4);
    std::memcpy(&zeros[0], rec + 20, 4);
    std::memcpy(&r.perm, rec + 24, 4);
    // These 12 bytes fill zeros[1..3], the words at offsets 28, 32 and 36.
    std::memcpy(&zeros[1], rec + 28, 12);
    for (u32 z : zeros) EXPECT_EQ(z, 0u);
    return r;
  }
};

// Guest addresses are used directly as host pointers here, so tests read and write guest pages
// through this cast.
u8* ptr(u64 a) { return reinterpret_cast<u8*>(a); }

}  // namespace

// First in this file: the other tests change the map.
TEST_F(Svc, QueryMemoryOfTheInitialMap) {
  // Each case gives an address inside a region together with the whole region expected back. The
  // regions abut: 0x8000000 + 0x57F8000000 = 0x5800000000, the next base, and 0x5800000000 +
  // 0x1100000000 = 0x6900000000.
  struct Case {
    u64 addr, base, size;
    u32 state;
  };
  for (const Case& c : std::vector<Case>{{0x1000, 0, 0x8000000, 0},
                                         {0x4000000000, 0x8000000, 0x57F8000000, 0x10},
                                         {0x6000000000, 0x5800000000, 0x1100000000, 0},
                                         {0x7000000000, 0x6900000000, 0x1700000000, 0x10}}) {
    // Any address inside a region returns that region's full bounds, not just the page that was
    // asked about.
    VmRegion r = query(c.addr);
    EXPECT_EQ(r.base, c.base) << std::hex << c.addr;
    EXPECT_EQ(r.size, c.size) << std::hex << c.addr;
    EXPECT_EQ(r.state, c.state) << std::hex << c.addr;
    EXPECT_EQ(r.perm, 0u);
  }
}

// 0x180000000 (6 GiB) is accepted, while one page more answers 0xD001 and leaves the size at 6
// GiB. Shrinking to 0x200000 is then logged as 0.00 GiB, because 2 MiB rounds to zero at two
// decimals.
TEST_F(Svc, HeapSizeLimitsAndRegionMap) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(heap(0x180000000), 0u);
  EXPECT_EQ(cpu.x[1], kHeapBase);
  EXPECT_EQ(heap(0x180001000), 0xD001u);
  EXPECT_EQ(heap_size(), 0x180000000u);
  EXPECT_EQ(heap(0x200000), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("memory: guest heap changed 0.00 -> 6.00 GiB"), std::string::npos);
  EXPECT_NE(err.find("memory: guest heap changed 6.00 -> 0.00 GiB"), std::string::npos);

  // The live heap shows as one region of state 5 with perm 3, exactly as large as the heap was
  // last set.
  VmRegion r = query(kHeapBase + 0x1000);
  EXPECT_EQ(r.base, kHeapBase);
  EXPECT_EQ(r.size, 0x200000u);
  EXPECT_EQ(r.state, 5u);
  EXPECT_EQ(r.perm, 3u);
  // The heap's last byte can be written, so the whole 2 MiB is committed and not just reserved.
  ptr(kHeapBase)[0x1FFFFF] = 1;  // committed
  // The rest of the heap reservation above the live part is a separate region of state 0x10.
  r = query(kHeapBase + 0x200000);
  EXPECT_EQ(r.state, 0x10u);
  EXPECT_EQ(r.size, kHeapSize - 0x200000);

  // A size of 0 gives the whole reservation back to state 0x10 with perm 0, merged into one
  // region.
  EXPECT_EQ(heap(0), 0u);
  r = query(kHeapBase);
  EXPECT_EQ(r.base, kHeapBase);
  EXPECT_EQ(r.size, kHeapSize);
  EXPECT_EQ(r.state, 0x10u);
  EXPECT_EQ(r.perm, 0u);
  EXPECT_EQ(heap(0x1000), 0u);
  EXPECT_EQ(ptr(kHeapBase)[0], 0);  // released pages come back zero
}

// Call 0x29 takes the type in x1, a handle in x2 and the sub-type in x3, and answers with the
// result in x0 and the value in x1. Types 7 and 22 follow the 1 GiB heap set here, plus 64 MiB.
TEST_F(Svc, GetInfo) {
  heap(1ull << 30);
  struct Case {
    u32 type;
    u64 sub;
    u64 value;
    u32 result;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 15, 0},
                                         {2, 0, 0x5800000000, 0},
                                         {5, 0, 0x180000000, 0},
                                         {6, 0, 0xCD500000, 0},
                                         {7, 0, (1ull << 30) + (64ull << 20), 0},
                                         {22, 0, (1ull << 30) + (64ull << 20), 0},
                                         {13, 0, 0x7FF8000000, 0},
                                         {16, 0, 0x1000000, 0},
                                         {23, 0, 1, 0},
                                         {0xF0000002, 0, 0, 0},
                                         {19, 5, 0, 0xF001}}) {
    call(0x29, {0, c.type, 0x10000, c.sub});
    EXPECT_EQ(cpu.x[0], c.result) << c.type;
    EXPECT_EQ(cpu.x[1], c.value) << c.type;
  }
  // Type 11 gives a different value for sub-type 1 than for sub-type 2. Type 20 gives a value at
  // or above kKernelBase that stays the same on the second call.
  call(0x29, {0, 11, 0, 1});
  u64 e1 = cpu.x[1];
  call(0x29, {0, 11, 0, 2});
  EXPECT_NE(e1, cpu.x[1]);
  call(0x29, {0, 20, 0, 0});
  u64 ctx = cpu.x[1];
  EXPECT_GE(ctx, kKernelBase);
  call(0x29, {0, 20, 0, 0});
  EXPECT_EQ(cpu.x[1], ctx);
}

// Call 0x45 returns a writable handle in x1 and a readable one in x2. Both share one signal state:
// a signal through wr shows on rd, and a reset through rd clears wr.
TEST_F(Svc, Events) {
  ASSERT_EQ(call(0x45), 0u);
  u32 wr = u32(cpu.x[1]), rd = u32(cpu.x[2]);
  EXPECT_NE(wr, rd);
  // Resetting an event that is not signaled answers 0xFA01, while clearing one (0x12) answers 0.
  EXPECT_EQ(call(0x17, {rd}), 0xFA01u);  // reset of a clear event
  EXPECT_EQ(call(0x12, {rd}), 0u);       // clear of a clear event
  EXPECT_EQ(call(0x11, {wr}), 0u);
  EXPECT_TRUE(handle_get(rd)->signaled());
  EXPECT_EQ(call(0x17, {rd}), 0u);
  EXPECT_FALSE(handle_get(wr)->signaled());
  // Handle 0x7FFFFFF is never issued, so it stands for a bad handle here and in later tests, which
  // answer 0xE401.
  EXPECT_EQ(call(0x11, {0x7FFFFFF}), 0xE401u);
  EXPECT_EQ(call(0x16, {wr}), 0u);
  EXPECT_EQ(handle_get(wr), nullptr);
}

// The "\r\n" at the end of the text prints as a single "\n". A length far past the 100000 written
// bytes prints at most 2000 of them. An unhandled call number answers 0 and logs x0 to x2.
TEST_F(Svc, DebugStringAndUnhandledCalls) {
  char* text = reinterpret_cast<char*>(kernel_alloc(0x1000, 0x1000));
  std::memcpy(text, "abc\r\n", 5);
  char* huge = reinterpret_cast<char*>(kernel_alloc(100000, 0x1000));
  std::memset(huge, 'y', 100000);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(0x27, {reinterpret_cast<u64>(text), 5}), 0u);
  call(0x27, {reinterpret_cast<u64>(huge), 1ull << 40});  // far past the text
  EXPECT_EQ(call(0x20, {1, 2, 3}), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[guest] abc\n"), std::string::npos);
  EXPECT_NE(err.find("[guest] " + std::string(2000, 'y') + "\n"), std::string::npos);
  EXPECT_NE(err.find("unhandled svc 0x20 from "), std::string::npos);
  EXPECT_NE(err.find("(x0 1 x1 2 x2 3)"), std::string::npos);
}

TEST_F(Svc, SimpleAnswers) {
  // Each of these calls answers 0 with fixed values in x1 (and x2), even when given the bad handle
  // 0x7FFFFFF.
  EXPECT_EQ(call(0x24), 0u);
  EXPECT_EQ(cpu.x[1], 0x51u);
  EXPECT_EQ(call(0x0C, {0, 0x7FFFFFF}), 0u);
  EXPECT_EQ(cpu.x[1], 44u);
  EXPECT_EQ(call(0x0E, {0, 0, 0x7FFFFFF}), 0u);
  EXPECT_EQ(cpu.x[1], 0u);
  EXPECT_EQ(cpu.x[2], 15u);
  // Call 0x1E returns its value in x0 itself, and a later call never returns less.
  u64 t0 = call(0x1E);
  EXPECT_GE(call(0x1E), t0);
  cpu.x[0] = 0;
  call(0x0B, {0});  // a yield leaves x0 alone
  EXPECT_EQ(cpu.x[0], 0u);
  // The argument of 0x0B sits in x0, which is also where other calls put their result. svc is
  // called directly so the check shows that the sleep leaves its 1000 there.
  cpu.x[0] = 1000;  // so does a sleep
  svc(cpu, 0x0B, 0);
  EXPECT_EQ(cpu.x[0], 1000u);
}

// Call 0x04 takes the target, the source and the size. A target in the stack region gets state
// 0xB, one in the alias region gets state 0xE with perm 3, and the source keeps state 5.
TEST_F(Svc, MapMemoryCopiesAndUnmapCopiesBack) {
  heap(0x100000);
  std::memset(ptr(kHeapBase), 0x11, 0x4000);
  u64 stack = kStackBase + 0x10000, alias = kAliasBase + 0x40000;
  ASSERT_EQ(call(0x04, {stack, kHeapBase, 0x4000}), 0u);
  EXPECT_EQ(ptr(stack)[0x3FFF], 0x11);
  EXPECT_EQ(query(stack).state, 0xBu);
  EXPECT_EQ(query(kHeapBase).state, 5u);  // the source keeps its state
  ASSERT_EQ(call(0x04, {alias, kHeapBase, 0x2000}), 0u);
  EXPECT_EQ(query(alias).state, 0xEu);
  EXPECT_EQ(query(alias).perm, 3u);

  // Call 0x05 copies the mapping's bytes back into the source: 0x22 written through the stack view
  // shows in the heap afterwards.
  std::memset(ptr(stack), 0x22, 0x4000);
  ASSERT_EQ(call(0x05, {stack, kHeapBase, 0x4000}), 0u);
  EXPECT_EQ(ptr(kHeapBase)[0], 0x22);
  VmRegion r = query(stack);
  EXPECT_EQ(r.state, 0u);
  EXPECT_EQ(r.perm, 0u);
}

// A physical mapping is one state 5 region based at the mapped address, writable up to its last
// byte; unmapping frees it again.
TEST_F(Svc, PhysicalMemory) {
  u64 a = kAliasBase + 0x100000;
  ASSERT_EQ(call(0x2C, {a, 0x20000}), 0u);
  VmRegion r = query(a + 0x1000);
  EXPECT_EQ(r.base, a);
  EXPECT_EQ(r.state, 5u);
  ptr(a)[0x1FFFF] = 7;
  ASSERT_EQ(call(0x2D, {a, 0x20000}), 0u);
  EXPECT_EQ(query(a).state, 0u);

  // Physical memory goes only over free alias pages: not past the heap, not onto it.
  heap(0x100000);
  // This is 2 MiB above the heap base, past the 1 MiB heap but still inside the heap reservation
  // (state 0x10). Both calls answer 0xD401 and leave its state and perm alone.
  u64 h = kHeapBase + 0x200000;
  EXPECT_EQ(call(0x2C, {h, 0x10000}), 0xD401u);
  EXPECT_EQ(call(0x2D, {h, 0x10000}), 0xD401u);
  r = query(h);
  EXPECT_EQ(r.state, 0x10u);
  EXPECT_EQ(r.perm, 0u);
}

TEST_F(Svc, SharedAndTransferMemory) {
  auto shm = make_shared_memory("test", 0x3000);
  std::memset(ptr(shm->backing), 0x5A, 0x3000);
  u32 sh = handle_add(shm);
  u64 a = kAliasBase + 0x200000;
  // After mapping, the shared memory's backing is the guest address, so later writes by the
  // service land in the guest's view.
  ASSERT_EQ(call(0x13, {sh, a, 0x2000}), 0u);
  EXPECT_EQ(ptr(a)[0x1FFF], 0x5A);
  EXPECT_EQ(shm->backing, a);  // the service writes into the guest's view now
  EXPECT_EQ(query(a).state, 6u);
  EXPECT_EQ(call(0x13, {0x7FFFFFF, a, 0x1000}), 0xE401u);

  heap(0x100000);
  std::memset(ptr(kHeapBase), 0x33, 0x2000);
  // Call 0x15 makes transfer memory from heap pages and returns its handle in x1.
  ASSERT_EQ(call(0x15, {0, kHeapBase, 0x2000}), 0u);
  u32 tm = u32(cpu.x[1]);
  u64 t = kAliasBase + 0x300000;
  // Mapping 0x3000 of a 0x2000 transfer gives the source bytes followed by zero. A write through
  // the view reaches the heap once 0x52 unmaps it.
  ASSERT_EQ(call(0x51, {tm, t, 0x3000}), 0u);
  EXPECT_EQ(ptr(t)[0x1FFF], 0x33);
  EXPECT_EQ(ptr(t)[0x2000], 0);
  EXPECT_EQ(query(t).state, 0xEu);
  ptr(t)[0] = 0x44;
  ASSERT_EQ(call(0x52, {tm, t, 0x3000}), 0u);
  EXPECT_EQ(ptr(kHeapBase)[0], 0x44);
  EXPECT_EQ(query(t).state, 0u);
  EXPECT_EQ(call(0x51, {sh, t, 0x1000}), 0xE401u);
}

// The guest names the addresses: a target outside the guest's mapping regions, or a
// source the region map does not show readable, is refused before anything is touched.
TEST_F(Svc, MappingOutsideTheGuestRegionsIsRefused) {
  heap(0x100000);
  std::vector<u8> host(0x3000, 0x77);
  // Rounds the host buffer's address up to a page; the buffer has 0x3000 bytes, so the page at h
  // lies fully inside it.
  u64 h = (reinterpret_cast<u64>(host.data()) + 0xFFF) & ~0xFFFull;
  u64 kernel_block = kernel_alloc(0x1000, 0x1000);
  ptr(kernel_block)[0] = 0x66;
  // Returns x1 whatever the call answered, so a handle made from a refused source still reaches
  // the map call that is being tested.
  auto tmh = [&](u64 src) {
    call(0x15, {0, src, 0x1000});
    return cpu.x[1];
  };
  u64 good_tm = tmh(kHeapBase);
  u64 alias = kAliasBase + 0x400000;
  struct Case {
    const char* what;
    u32 number;
    std::vector<u64> args;
    u32 result;
  };
  // 0xCC01 answers an address outside the guest regions, or a target that is not page aligned.
  // 0xCA01 answers a size of zero or part of a page. 0xD401 answers pages in the wrong state.
  std::vector<Case> cases = {
      {"map memory onto host memory", 0x04, {h, kHeapBase, 0x1000}, 0xCC01},
      {"map memory below the address space", 0x04, {0x1000, kHeapBase, 0x1000}, 0xCC01},
      {"map memory onto kernel blocks", 0x04, {kernel_block, kHeapBase, 0x1000}, 0xCC01},
      {"map memory onto the modules", 0x04, {kModulesBase, kHeapBase, 0x1000}, 0xCC01},
      {"map memory across the alias end", 0x04, {kStackBase + kStackSize - 0x1000, kHeapBase, 0x2000}, 0xCC01},
      {"map memory wrapping around", 0x04, {kAliasBase, kHeapBase, ~0ull - 0xFFF}, 0xCC01},
      {"map memory from host memory", 0x04, {alias, h, 0x1000}, 0xCC01},
      {"map memory from past the heap", 0x04, {alias, kHeapBase + 0xFF000, 0x2000}, 0xD401},
      {"map memory to a page part", 0x04, {alias + 0x800, kHeapBase, 0x1000}, 0xCC01},
      {"map memory of a page part", 0x04, {alias, kHeapBase, 0x800}, 0xCA01},
      {"unmap memory of host memory", 0x05, {h, kHeapBase, 0x1000}, 0xCC01},
      {"unmap memory never mapped", 0x05, {alias, kHeapBase, 0x1000}, 0xD401},
      {"map physical onto host memory", 0x2C, {h, 0x1000}, 0xCC01},
      {"map physical onto the kernel", 0x2C, {kernel_block, 0x1000}, 0xCC01},
      {"unmap physical of the kernel", 0x2D, {kernel_block, 0x1000}, 0xCC01},
      {"map transfer onto host memory", 0x51, {good_tm, h, 0x1000}, 0xCC01},
      {"map transfer from host memory", 0x51, {tmh(h), alias, 0x1000}, 0xCC01},
      {"unmap transfer of the kernel", 0x52, {good_tm, kernel_block, 0x1000}, 0xCC01},
      {"map nothing", 0x2C, {alias, 0}, 0xCA01},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.number, c.args), c.result) << c.what;
  }
  // The direct host-side map call refuses host memory in the same way and leaves the backing where
  // it was. The host and kernel bytes checked next show that nothing was written.
  auto shm = make_shared_memory("test", 0x1000);
  EXPECT_EQ(map_shared_memory(*shm, h, 0x1000), 0xCC01u);
  EXPECT_NE(shm->backing, h);
  for (size_t i = 0; i < host.size(); i++) ASSERT_EQ(host[i], 0x77) << i;
  EXPECT_EQ(ptr(kernel_block)[0], 0x66);
  EXPECT_EQ(query(alias).state, 0u);
}

// When the host cannot commit (here: the process's mapping count is used up by a
// checkerboard of committed pages), a mapping answers 0xD001 and copies nothing.
TEST_F(Svc, FailedCommitIsOutOfMemory) {
  heap(0x100000);
  u64 base = kAliasBase + 0x10000000, pages = 70000;
  // Every other page is committed, so each one needs a host mapping of its own. This stops at the
  // first failed commit or after 70000 pages, a span of 70000 × 0x2000 bytes.
  u64 i = 0;
  while (i < pages && commit(base + 2 * i * 0x1000, 0x1000)) i++;
  // Targets amid untouched pages, where a commit needs a mapping of its own.
  u64 dst = base + 2 * pages * 0x1000 + 0x100000;
  // The results are kept and the checkerboard is decommitted before any assertion, so a failing
  // ASSERT cannot return with the mapping count still used up.
  u32 r_map = u32(call(0x04, {dst, kHeapBase, 0x1000}));
  u32 r_phys = u32(call(0x2C, {dst + 0x10000, 0x1000}));
  decommit(base, 2 * pages * 0x1000);
  ASSERT_LT(i, pages) << "the host allows more mappings than this test can use up";
  EXPECT_EQ(r_map, 0xD001u);
  EXPECT_EQ(r_phys, 0xD001u);
  EXPECT_EQ(query(dst).state, 0u);
  EXPECT_EQ(query(dst + 0x10000).state, 0u);
}

// A heap the host cannot grow (here the reservation above it is taken away for the
// call) answers 0x10801 and keeps its size and map.
TEST_F(Svc, HeapGrowthTheHostRefusesIsLimitReached) {
  EXPECT_EQ(heap(0x100000), 0u);
  // Removing the reservation above the first 1 MiB makes the host refuse to grow the heap.
  ASSERT_EQ(munmap(ptr(kHeapBase + 0x100000), kHeapSize - 0x100000), 0);
  u32 r = u32(heap(0x200000));
  u64 size = heap_size();
  VmRegion above = query(kHeapBase + 0x100000);
  // The reservation is restored before the expectations, so a failure cannot leave it missing; the
  // final heap(0x200000) shows that growth works again.
  ASSERT_TRUE(plat::reserve(kHeapBase + 0x100000, kHeapSize - 0x100000));
  EXPECT_EQ(r, 0x10801u);
  EXPECT_EQ(size, 0x100000u);
  EXPECT_EQ(above.state, 0x10u);
  EXPECT_EQ(heap(0x200000), 0u);
}

namespace {
// Atomic because it is written by the host function running as the new guest thread and read on
// the test thread.
std::atomic<u64> g_thread_arg{0};
}

// Requests with a user buffer read and write only guest memory.
TEST_F(Svc, UserBufferRequests) {
  u64 session = 0;
  ASSERT_EQ(ipc_connect("svc:test", &session), 0u);
  heap(0x100000);
  u32* msg = reinterpret_cast<u32*>(kHeapBase);
  // The request is put at kHeapBase so the buffer lies in guest memory. The reply overwrites word
  // 4 in place.
  u32 request[8] = {4, 8, 0, 0, 0x49434653, 0, 3, 0};
  std::memcpy(msg, request, sizeof request);
  EXPECT_EQ(call(0x22, {kHeapBase, 0x1000, session}), 0u);
  EXPECT_EQ(msg[4], 0x4F434653u);  // "SFCO"
  std::vector<u32> host(64, 4);
  u64 h = reinterpret_cast<u64>(host.data());
  // A host vector is accepted only if its address happens to fall below kAddressSpaceEnd.
  EXPECT_EQ(call(0x22, {h, 0x100, session}), h < kAddressSpaceEnd ? 0u : 0xCC01u);
  EXPECT_EQ(call(0x22, {0, 0x100, session}), 0xCC01u);
  EXPECT_EQ(call(0x22, {kAddressSpaceEnd - 0x80, 0x100, session}), 0xCC01u);
  // The same buffer answers 0xCA01 with size 0x80, while size 0x1000 is accepted above.
  EXPECT_EQ(call(0x22, {kHeapBase, 0x80, session}), 0xCA01u);
  EXPECT_EQ(call(0x22, {kHeapBase, 0x100, 0x7FFFFFF}), 0xE401u);
}

// Threads and waits through the calls, on a guest main thread.
TEST_F(Svc, ThreadCallsReachTheKernel) {
  create_main_thread(0x100000);
  u64 entry = hle_address_or("svc_test.thread_body", [](CPU& c) { g_thread_arg = c.x[0]; });
  u64 stack = kernel_alloc(0x10000, 0x1000) + 0x10000;
  // Call 0x08 takes the entry in x1, argument 5 in x2, the stack top in x3, priority 30 in x4 and
  // core 1 in x5, and returns the handle in x1.
  ASSERT_EQ(call(0x08, {0, entry, 5, stack, 30, 1}), 0u);
  u32 h = u32(cpu.x[1]);
  EXPECT_EQ(call(0x0C, {0, h}), 0u);
  EXPECT_EQ(cpu.x[1], 30u);
  EXPECT_EQ(call(0x0D, {h, 20}), 0u);
  call(0x0C, {0, h});
  EXPECT_EQ(cpu.x[1], 20u);
  call(0x0E, {0, 0, h});
  EXPECT_EQ(cpu.x[1], 1u);
  EXPECT_EQ(cpu.x[2], 15u);
  EXPECT_EQ(call(0x25, {0, h}), 0u);
  EXPECT_GE(cpu.x[1], 0x50u);
  // A bad handle still answers 0 here, with 0 in x1.
  EXPECT_EQ(call(0x25, {0, 0x7FFFFFF}), 0u);
  EXPECT_EQ(cpu.x[1], 0u);

  EXPECT_EQ(call(0x09, {h}), 0u);
  u32* handles = reinterpret_cast<u32*>(kernel_alloc(8, 8));  // guest memory
  handles[0] = h;
  // An endless wait on the started thread answers with index 0 in x1; by then its body has stored
  // the argument 5.
  EXPECT_EQ(call(0x18, {0, reinterpret_cast<u64>(handles), 1, ~0ull}), 0u);
  EXPECT_EQ(cpu.x[1], 0u);
  EXPECT_EQ(g_thread_arg.load(), 5u);
  EXPECT_EQ(call(0x09, {0x7FFFFFF}), 0xE401u);
  EXPECT_EQ(call(0x10), 0u);  // the main thread's core

  // Waiting on no handles with timeout 0 answers 0xEA01.
  EXPECT_EQ(call(0x18, {0, reinterpret_cast<u64>(handles), 0, 0}), 0xEA01u);
  u32& word = handles[1];
  word = 7;
  // Wait-for-address type 2 answers 0xFA01 when the word (7) differs from the value given (8), and
  // 0xEA01 when they match but the timeout is 0. Signal type 1 with value 7 then leaves 8 in the
  // word.
  EXPECT_EQ(call(0x34, {reinterpret_cast<u64>(&word), 2, 8, 0}), 0xFA01u);
  EXPECT_EQ(call(0x34, {reinterpret_cast<u64>(&word), 2, 7, 0}), 0xEA01u);
  EXPECT_EQ(call(0x35, {reinterpret_cast<u64>(&word), 1, 7, 0}), 0u);
  EXPECT_EQ(word, 8u);
  // Unlocking a mutex word holding 0x10123 leaves 0 in it.
  word = 0x10123;
  EXPECT_EQ(call(0x1B, {reinterpret_cast<u64>(&word)}), 0u);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(call(0x1D, {reinterpret_cast<u64>(&word), 1}), 0u);
}

TEST_F(Svc, BreakAndExitEndTheProcess) {
  u64 info = kernel_alloc(4, 4);
  *reinterpret_cast<u32*>(info) = 0x1234A;  // module 0x14A & 0x1FF, description 0x1234A >> 9
  // EXPECT_EXIT runs each call in a child process, so the test continues after each one ends. Here
  // 0x1234A is 74570, and 74570 >> 9 = 145.
  EXPECT_EXIT(call(0x26, {1, info, 4}), testing::ExitedWithCode(1),
              "abort with Result 0x1234a \\(module 330, description 145\\)(.|\n)*"
              "FATAL: svcBreak\\(1, [0-9a-f]+, 4\\) from ");
  EXPECT_EXIT(call(0x28, {0xAB}), testing::ExitedWithCode(1),
              "FATAL: svcReturnFromException\\(ab\\)");
  // Exit (0x07) ends with code 0, while break and return-from-exception end with 1.
  EXPECT_EXIT(call(0x07), testing::ExitedWithCode(0), "svcExitProcess");
}
