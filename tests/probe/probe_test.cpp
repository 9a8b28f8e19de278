// A hostile guest: random supervisor calls and IPC requests to every service, with
// pointers and buffers that end at (or run into) a page the guest cannot touch. None
// may fault in the host. The suite runs a short, fixed-seed round; NX_PROBE_SECONDS
// runs it for that many seconds with a fresh seed (NX_PROBE_SEED repeats one).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/service.h"
#include "runtime/session.h"
#include "runtime/svc.h"
#include "runtime/thread.h"
#include "tests/ipc/message_builder.h"
#include "tests/support/child.h"

using namespace nx;

namespace {

const char* const kServices[] = {"sm:",    "acc:u0", "acc:u1", "aoc:u",  "apm",    "appletOE",
                                 "lm",     "nfp:user", "pctl", "pctl:a", "pctl:r", "pctl:s",
                                 "set",    "time:a", "time:s", "time:u", "zz:none"};

// Calls that end the process or the thread, or start host threads at guest-chosen
// entries, do so by design; the probe leaves them out.
const u32 kCalls[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
                      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
                      0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x24, 0x25, 0x27, 0x29, 0x2A, 0x2C, 0x2D,
                      0x34, 0x35, 0x36, 0x45, 0x51, 0x52, 0x20, 0x33, 0x7F};

class Probe {
 public:
  explicit Probe(u64 seed) : rng_(seed) {
    memory_init();
    thread_handle_ = create_main_thread(0x40000);
    cpu_ = current_cpu();
    call(0x01, {0, 0x40000});
    fill(kHeapBase, 0x40000);
    // A second fence: one page of physical memory with free pages around it.
    phys_ = kAliasBase + 0xF00000000;
    call(0x2C, {phys_, 0x1000});
    checkpoint_ = kstate::g_next_handle;
    for (const char* name : kServices) connect(name);
  }

  u64 served() const { return served_; }

  void round() {
    if (pick(2)) request();
    else random_call();
    // The calls may move the fences; put them back so most buffers meet one.
    if (kstate::g_heap_size.load() < 0x10000) call(0x01, {0, 0x40000});
    if (!guest_writable(phys_, 0x1000)) call(0x2C, {phys_, 0x1000});
    if (++rounds_ % 512 == 0) tidy();
  }

 private:
  u64 pick(u64 n) { return n ? rng_() % n : 0; }
  u64 fence() const { return kHeapBase + kstate::g_heap_size.load(); }

  void fill(u64 addr, u64 size) {
    for (u64 i = 0; i < size; i += 8) {
      u64 v = rng_();
      std::memcpy(reinterpret_cast<void*>(addr + i), &v, size - i < 8 ? size - i : 8);
    }
  }

  u64 call(u32 number, std::vector<u64> args) {
    for (size_t i = 0; i < args.size(); i++) cpu_->x[i] = args[i];
    svc(*cpu_, number, 0);
    return cpu_->x[0];
  }

  void connect(const char* name) {
    u64 h = 0;
    if (ipc_connect(name, &h) == 0) sessions_.push_back(u32(h));
  }

  // A size, mostly small, sometimes absurd.
  u64 size() {
    switch (pick(8)) {
      case 0: return 0;
      case 1: return 1 + pick(64);
      case 2: return 0x1000;
      case 3: return 0x10000;
      case 4: return pick(0x100000);
      case 5: return u64(1) << (32 + pick(8));
      case 6: return ~0ull - pick(0x1000);
      default: return 4 * (1 + pick(16));
    }
  }

  // Where a pointer to size bytes points: at the end of mapped memory (exactly, or
  // running past it), or anywhere the guest may name.
  u64 where(u64 n) {
    u64 n_low = n > 0x100000 ? 0x100000 : n;
    switch (pick(12)) {
      case 0:
      case 1: return fence() - n_low;
      case 2: return fence() - n_low + 1 + pick(n_low + 16);
      case 3: return phys_ + 0x1000 - n_low;
      case 4: return phys_ + 0x1000 - n_low + 1 + pick(n_low + 16);
      case 5: return pick(0x100);
      case 6: return rng_();
      case 7: return kAliasBase + (pick(0x1000000) << 2);
      case 8: return kKernelBase + 0xF0000000 + (pick(0x1000) << 2);
      case 9: return kModulesBase + (pick(0x100000) << 2);
      case 10: return kAddressSpaceEnd - n_low;
      default: return kHeapBase + (pick(kstate::g_heap_size.load() / 4 + 1) << 2);
    }
  }

  u64 word_pointer() { return where(4) & ~3ull; }

  // Page-aligned mapping targets and sources around the regions' edges.
  u64 page_target() {
    switch (pick(5)) {
      case 0: return kHeapBase + (pick(0x80) << 12);
      case 1: return kAliasBase + (pick(0x40) << 12);
      case 2: return kStackBase + (pick(0x40) << 12);
      case 3: return phys_ - 0x2000 + (pick(4) << 12);
      default: return where(0x1000);
    }
  }
  u64 page_size() { return pick(8) ? (1 + pick(8)) << 12 : size(); }

  u32 handle() {
    switch (pick(4)) {
      case 0: return sessions_.empty() ? 0 : sessions_[pick(sessions_.size())];
      case 1: return u32(checkpoint_ + pick(kstate::g_next_handle - checkpoint_ + 4));
      case 2: return kCurrentThreadHandle;
      default: return u32(rng_());
    }
  }

  void random_call() {
    u32 number = kCalls[pick(sizeof kCalls / sizeof kCalls[0])];
    std::vector<u64> a(6);
    for (u64& v : a) v = rng_();
    switch (number) {
      case 0x01: a[1] = pick(4) ? pick(0x100000) : rng_() >> pick(64); break;
      case 0x04:
      case 0x05: a = {page_target(), pick(2) ? kHeapBase + (pick(0x40) << 12) : where(0x1000), page_size()}; break;
      case 0x06: a = {where(40), 0, where(1)}; break;
      case 0x0B: a[0] = pick(2) ? 0 : u64(-s64(pick(3))); break;
      case 0x13: a = {handle(), page_target(), page_size()}; break;
      case 0x15: a = {0, where(0x1000), size()}; break;
      case 0x16: a[0] = pick(8) ? handle() : rng_(); break;
      case 0x18: {
        u64 count = pick(8);
        a = {0, where(4 * count), pick(8) ? count : rng_(), 0};
        break;
      }
      case 0x1A: {
        u64 m = word_pointer();
        // A mutex word that still names the owner would block for good: keep them apart.
        u32 owner = u32(rng_());
        if (guest_readable(m, 4) && (*reinterpret_cast<u32*>(m) & ~kMutexHasWaiters) == (owner & ~kMutexHasWaiters))
          owner ^= 1;
        a = {owner, m, rng_()};
        break;
      }
      case 0x1B: a[0] = word_pointer(); break;
      case 0x1C: a = {word_pointer(), word_pointer(), rng_(), 0}; break;
      case 0x1D: a = {word_pointer(), pick(4)}; break;
      case 0x1F: a[1] = where(1 + pick(16)); break;
      case 0x21: a[0] = handle(); break;
      case 0x22: {
        u64 n = pick(4) ? 0x100 << pick(5) : size();
        a = {where(n), n, handle()};
        break;
      }
      case 0x27: a = {where(a[1] & 0xFFF), pick(4) ? a[1] & 0xFFF : rng_()}; break;
      case 0x2C:
      case 0x2D: a = {page_target(), page_size()}; break;
      case 0x34: a = {word_pointer(), pick(4), rng_(), 0}; break;
      case 0x35: a = {word_pointer(), pick(4), rng_(), pick(4) - 1}; break;
      case 0x51:
      case 0x52: a = {handle(), page_target(), page_size()}; break;
      default: a[0] = pick(2) ? handle() : a[0]; a[1] = pick(2) ? handle() : a[1]; break;
    }
    call(number, a);
  }

  void request() {
    test::MessageBuilder m;
    u32 kind = u32(pick(16));
    m.type = kind < 9 ? 4 : kind < 11 ? 6 : kind < 13 ? 5 : kind < 14 ? 7 : u16(16 + pick(20));
    if (pick(100) == 0) m.type = pick(2) ? 2 : 15;
    // Half the requests name only buffers that end exactly at a fence (the handlers get
    // them and must stay inside); the rest name anything.
    bool fenced = pick(2);
    auto buffer = [&](u64 n) {
      if (!fenced) return where(n);
      u64 end = pick(2) ? fence() : phys_ + 0x1000;
      return end - (n > 0x1000 ? 0x1000 : n);
    };
    auto length = [&](u64 limit) { return fenced ? pick(0x1000 < limit ? 0x1001 : limit) : size() & limit; };
    for (u64 i = pick(3) * pick(2); i; i--) {
      u64 n = length(0xFFFF);
      m.add_x(buffer(n), u32(n));
    }
    for (u64 i = pick(3) * pick(2); i; i--) {
      u64 n = length(0xFFFFFFFFFull);
      m.add_abw("abw"[pick(3)], buffer(n) & 0x7FFFFFFFFFull, n);
    }
    for (u64 i = pick(3) * pick(2); i; i--) {
      u64 n = length(0xFFFF);
      m.add_c(buffer(n) & 0xFFFFFFFFFFFFull, u32(n));
    }
    if (pick(8) == 0) m.copy.push_back(handle());
    if (pick(8) == 0) m.send_pid = true;
    std::vector<u8> args(pick(40));
    for (u8& b : args) b = u8(rng_());
    u32 cmd = pick(4) ? u32(pick(32)) : u32(pick(1100));
    if (m.type >= 16) {
      m.raw = args;
    } else {
      bool dom = pick(2) == 0;
      std::vector<u32> ids;
      for (u64 i = pick(3); i; i--) ids.push_back(u32(pick(8)));
      m.cmif(cmd, args, dom, u8(pick(4) ? 1 : pick(4)), u32(pick(6)), ids);
    }
    std::vector<u8> msg = m.build(0x1000);
    for (u64 i = pick(4) ? 0 : pick(8); i; i--) msg[pick(0x100)] = u8(rng_());

    u32 h = pick(8) && !sessions_.empty() ? sessions_[pick(sessions_.size())] : handle();
    if (pick(2)) {
      std::memcpy(reinterpret_cast<void*>(cpu_->tpidrro), msg.data(), kIpcBufferSize);
      if (call(0x21, {h}) == 0) served_++;
    } else {
      u64 n = 0x100 << pick(5);
      u64 at = pick(3) ? fence() - n : phys_ + 0x1000 - (n > 0x1000 ? 0x1000 : n);
      if (pick(6) == 0) at += 1 + pick(0x100);
      u64 writable = guest_writable(at, n) ? n : 0;
      while (writable < n && guest_writable(at + writable, 1)) writable++;
      std::memcpy(reinterpret_cast<void*>(at), msg.data(), writable < msg.size() ? writable : msg.size());
      if (call(0x22, {at, n, h}) == 0) served_++;
    }
    // New sessions (plain or converted later) join the pool.
    for (u32 x = scanned_ > checkpoint_ ? scanned_ : checkpoint_; x < kstate::g_next_handle; x++)
      if (handle_get_as<KSession>(x) && sessions_.size() < 256) sessions_.push_back(x);
    scanned_ = kstate::g_next_handle;
  }

  // Handles pile up: every so often all but the sessions of the pool are closed.
  void tidy() {
    std::vector<u32> keep;
    for (u32 h : sessions_)
      if (handle_get_as<KSession>(h)) keep.push_back(h);
    for (u32 h = checkpoint_; h < kstate::g_next_handle; h++) {
      if (h == thread_handle_ || std::find(keep.begin(), keep.end(), h) != keep.end()) continue;
      if (handle_get(h)) handle_close(h);
    }
    sessions_ = keep;
    if (sessions_.size() < 8)
      for (const char* name : kServices) connect(name);
  }

  u64 served_ = 0;  // requests that reached a handler or control and were answered

 private:
  std::mt19937_64 rng_;
  CPU* cpu_ = nullptr;
  u32 thread_handle_ = 0;
  u64 phys_ = 0;
  u32 checkpoint_ = 0;
  u32 scanned_ = 0;
  u64 rounds_ = 0;
  std::vector<u32> sessions_;
};

TEST(Probe, HostileCallsAndRequestsNeverFaultTheHost) {
  static test::TempDir data;
  setenv("NX_DATA_ROOT", data.path().c_str(), 1);
  const char* seconds = std::getenv("NX_PROBE_SECONDS");
  const char* seed_text = std::getenv("NX_PROBE_SEED");
  u64 seed = seed_text ? std::strtoull(seed_text, nullptr, 0)
             : seconds ? u64(std::chrono::steady_clock::now().time_since_epoch().count())
                       : 14;
  std::printf("probe seed %llu\n", (unsigned long long)seed);
  std::fflush(stdout);
  testing::internal::CaptureStderr();  // the services log every odd request
  Probe probe(seed);
  u64 rounds = 0;
  if (seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoll(seconds));
    while (std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 1000; i++) probe.round();
      rounds += 1000;
      testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
    }
  } else {
    for (; rounds < 100000; rounds++) probe.round();
  }
  testing::internal::GetCapturedStderr();
  std::printf("probe: %llu rounds, %llu requests answered\n", (unsigned long long)rounds,
              (unsigned long long)probe.served());
  EXPECT_GT(probe.served(), rounds / 20);  // the requests reach the services, not only refusals
  SUCCEED();
}

}  // namespace
