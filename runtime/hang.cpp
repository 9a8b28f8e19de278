#include "runtime/hang.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "nvn/front/frame_counter.h"
#include "platform/os/window/game_window.h"
#include "platform/os/plat.h"
#include "runtime/backtrace.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/thread.h"

namespace nx {

using namespace kstate;

namespace {

constexpr u64 kSecond = 1'000'000'000;
constexpr u64 kHangAfterNs = 5'000'000'000;
constexpr u64 kSamplePeriodNs = 5'000'000;
constexpr u64 kSampleAfterNs = 59'999'999;
constexpr u64 kReportStallNs = 101'000'000;
constexpr u64 kReportEveryNs = 10'000'000'000;
constexpr u64 kDiagStack = 1ull << 20;
constexpr int kChainFrames = 12;
constexpr u64 kChainMinFp = 0x3FFFFFFFFF;

std::vector<std::shared_ptr<KThread>> live_threads() {
  std::vector<std::shared_ptr<KThread>> out;
  std::lock_guard<std::mutex> lk(g_all_lock);
  for (auto& w : g_all)
    if (auto t = w.lock()) out.push_back(std::move(t));
  return out;
}

bool running(const KThread& t) { return t.started.load() && !t.exited.load(); }

bool listed(const std::vector<KThread*>& list, const KThread* t) {
  for (KThread* o : list)
    if (o == t) return true;
  return false;
}

// Takes the kernel lock without blocking for more than about a second.
bool try_kernel_lock() {
  for (int i = 0; i < 100; ++i) {
    if (g_k.try_lock()) return true;
    plat::sleep_ns(10'000'000);
  }
  return false;
}

}  // namespace

void report_threads() {
  std::vector<std::shared_ptr<KThread>> threads = live_threads();
  bool locked = try_kernel_lock();
  if (!locked) log("hang: kernel lock held by someone, reading without it");
  for (auto& tp : threads) {
    KThread& t = *tp;
    if (!running(t)) continue;
    const char* state = "running (guest code or a host call)";
    u64 where = 0;
    bool mutex_wait = false;
    if (locked) {
      if (listed(g_mutex_waiters, &t)) {
        state = "waits for mutex";
        where = t.mutex_address;
        mutex_wait = true;
      } else if (listed(g_cv_waiters, &t)) {
        state = "waits on condvar";
        where = t.condition_key;
      } else if (listed(g_addr_waiters, &t)) {
        state = "waits on address";
        where = t.address_key;
      }
    }
    log("hang: thread %llx (handle %x, entry %s): %s %llx", static_cast<unsigned long long>(t.id), t.handle,
        describe(t.entry).c_str(), state, static_cast<unsigned long long>(where));
    if (mutex_wait && guest_readable(where, 4)) {
      u32 word = peek_u32(reinterpret_cast<const void*>(where));
      log("  mutex word %08x (owner handle %x)", word, word & ~kMutexHasWaiters);
    }
    // A snapshot: the thread may be running and changing its registers.
    CPU regs{};
    regs.x[29] = peek_u64(&t.cpu.x[29]);
    regs.x[30] = peek_u64(&t.cpu.x[30]);
    regs.sp = peek_u64(&t.cpu.sp);
    backtrace(regs);
  }
  if (locked) g_k.unlock();
}

namespace hang {

namespace {

void serve_profile(const std::string& root, FILE* f) {
  int seconds = 0;
  if (std::fscanf(f, "%d", &seconds) != 1 || seconds < 1) seconds = 10;
  std::fclose(f);
  std::remove((root + "/profile").c_str());
  std::vector<std::shared_ptr<KThread>> keep;  // keeps each x30 address alive
  std::vector<std::int64_t> host_ids;
  std::vector<const std::uint64_t*> lrs;
  {
    std::lock_guard<std::mutex> lk(g_all_lock);
    for (auto& w : g_all) {
      auto t = w.lock();
      if (!t || t->exited.load() || t->host_id.load() == 0) continue;
      host_ids.push_back(static_cast<std::int64_t>(t->host_id.load()));
      lrs.push_back(&t->cpu.x[30]);
      log("profile: thread %llx is host tid %lld (entry %s)", static_cast<unsigned long long>(t->id),
          static_cast<long long>(t->host_id.load()), describe(t->entry).c_str());
      keep.push_back(std::move(t));
    }
  }
  log("profile: sampling %zu threads for %d s", host_ids.size(), seconds);
  bool written = plat::profile(host_ids.data(), lrs.data(), host_ids.size(), seconds, root + "/profile.txt") != 0;
  log("profile: %s", written ? "written to profile.txt" : "not available on this platform");
}

}  // namespace

void serve_requests(const std::string& root) {
  if (FILE* f = plat::fopen_utf8(root + "/dump_threads", "rb")) {
    std::fclose(f);
    std::remove((root + "/dump_threads").c_str());
    log("hang: thread dump requested");
    report_threads();
  }
  if (FILE* f = plat::fopen_utf8(root + "/profile", "rb")) serve_profile(root, f);
}

bool HangCheck::step(u64 frame, u64 now_ns, bool minimized) {
  if (frame != last_frame_) {
    last_frame_ = frame;
    last_change_ns_ = now_ns;
    armed_ = true;
    return false;
  }
  if (minimized) {
    last_change_ns_ = now_ns;
    armed_ = true;
    return false;
  }
  if (last_frame_ > 0 && armed_ && now_ns - last_change_ns_ > kHangAfterNs) {
    armed_ = false;
    return true;
  }
  return false;
}

StallSampler::StallSampler(u64 now_ns, u64 dump_at_ns) : dump_at_(dump_at_ns) { begin(now_ns, 0); }

void StallSampler::begin(u64 now_ns, u64 frame) {
  period_start_ = now_ns;
  last_frame_ = frame;
  samples_.clear();
}

void StallSampler::step(u64 frame, u64 now_ns, bool minimized) {
  if (dump_at_ && now_ns >= dump_at_) {
    dump_chains();
    dump_at_ = 0;
  }
  if (frame != last_frame_ || minimized) {
    report(now_ns);
    begin(now_ns, frame);
    return;
  }
  // While reports are folded the threads are not sampled: nothing would show them.
  if (now_ns - period_start_ > kSampleAfterNs && last_frame_ > 0 && !quiet(now_ns)) sample();
}

bool StallSampler::quiet(u64 now_ns) const { return reported_ && now_ns - reported_at_ < kReportEveryNs; }

void StallSampler::sample() {
  std::lock_guard<std::mutex> lk(g_all_lock);
  for (auto& w : g_all) {
    auto t = w.lock();
    if (!t || !running(*t)) continue;
    ++samples_[{t->id, peek_u64(&t->cpu.x[30])}];
  }
}

void StallSampler::report(u64 now_ns) {
  u64 lasted = now_ns - period_start_;
  if (last_frame_ == 0 || lasted < kReportStallNs) return;
  // A stall that ends the quiet time but began in it may have no samples yet.
  if (quiet(now_ns) || samples_.empty()) {
    if (reported_) ++folded_;
    return;
  }
  if (folded_ > 0)
    log("stall: %llu more since the last report (one report every 10 s at most)",
        static_cast<unsigned long long>(folded_));
  folded_ = 0;
  reported_ = true;
  reported_at_ = now_ns;
  log("stall: %llu ms without a frame after frame %llu; where the threads were:",
      static_cast<unsigned long long>(lasted / 1'000'000), static_cast<unsigned long long>(last_frame_));
  // The map is ordered by thread, then link register: the first maximum of each
  // thread is the lowest address among equals.
  for (auto it = samples_.begin(); it != samples_.end();) {
    u64 id = it->first.first;
    u64 best_lr = it->first.second;
    u32 best = 0, total = 0;
    for (; it != samples_.end() && it->first.first == id; ++it) {
      total += it->second;
      if (it->second > best) {
        best = it->second;
        best_lr = it->first.second;
      }
    }
    log("  thread %llx: %s (%u of %u samples)", static_cast<unsigned long long>(id), describe(best_lr).c_str(),
        best, total);
  }
}

void dump_chains() {
  // Collect under the list lock, describe and log outside it.
  struct Chain {
    u64 id;
    std::vector<u64> places;
  };
  std::vector<Chain> chains;
  {
    std::lock_guard<std::mutex> lk(g_all_lock);
    for (auto& w : g_all) {
      auto t = w.lock();
      if (!t || !running(*t)) continue;
      Chain c{t->id, {peek_u64(&t->cpu.x[30])}};
      walk_frames(peek_u64(&t->cpu.x[29]), kChainFrames, kChainMinFp, true,
                  [&](int, u64, u64 ret) { c.places.push_back(ret); });
      chains.push_back(std::move(c));
    }
  }
  for (const Chain& c : chains) {
    std::string text = describe(c.places[0]);
    for (size_t i = 1; i < c.places.size(); ++i) text += " < " + describe(c.places[i]);
    log("threads: %llx %s", static_cast<unsigned long long>(c.id), text.c_str());
  }
}

}  // namespace hang

void watchdog(void*) {
  hang::HangCheck check(plat::monotonic_ns());
  for (;;) {
    plat::sleep_ns(kSecond);
    hang::serve_requests(plat::data_root());
    if (check.step(g_frame.load(), plat::monotonic_ns(), plat::window_minimized())) {
      log("hang: no frame for 5 s after frame %llu; threads (two samples, 1 s apart):",
          static_cast<unsigned long long>(check.last_frame()));
      report_threads();
      plat::sleep_ns(kSecond);
      log("hang: second sample");
      report_threads();
    }
  }
}

void stall_sampler(void*) {
  // NX_THREAD_DUMP_AT: seconds after the sampler's start for one call-chain dump.
  static const std::string dump_env = plat::env("NX_THREAD_DUMP_AT").value_or("");
  u64 start = plat::monotonic_ns();
  u64 dump_at = 0;
  if (!dump_env.empty()) {
    double s = std::min(std::strtod(dump_env.c_str(), nullptr), 1e9);
    dump_at = start + static_cast<u64>(s > 0 ? s * 1e9 : 0);
  }
  hang::StallSampler sampler(start, dump_at);
  for (;;) {
    plat::sleep_ns(kSamplePeriodNs);
    sampler.step(g_frame.load(), plat::monotonic_ns(), plat::window_minimized());
  }
}

void kernel_init() {
  plat::close_thread(plat::start_thread(watchdog, nullptr, kDiagStack));
  plat::close_thread(plat::start_thread(stall_sampler, nullptr, kDiagStack));
}

}  // namespace nx
