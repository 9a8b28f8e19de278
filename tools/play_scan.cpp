// Guest memory is read only through the fault-free process read: the guest may unmap
// or decommit what a walk found before the read reaches it.
#include "tools/play_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "platform/os/plat.h"
#include "platform/os/process_memory.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "tools/play_state.h"

namespace nx::play {

namespace {

// Reads and comparisons go 1 MiB at a time, so one buffer serves every range and an unreadable
// stretch costs only its own chunk.
constexpr u64 kChunk = u64(1) << 20;
// A word counts as pointing into the main module when it lies in the 256 MiB from kModulesBase;
// scan_dump takes such words as possible vtable addresses.
constexpr u64 kMainBegin = kModulesBase, kMainEnd = kModulesBase + (u64(256) << 20);

// One contiguous stretch of guest memory copied at SNAP: bytes holds end - begin bytes, and the
// first KEEP compares live memory against them.
struct Snap {
  u64 begin, end;
  std::vector<unsigned char> bytes;
};
// A 4-byte aligned address that passed every KEEP so far, with the value read at its last check,
// which the next KEEP compares against.
struct Cand {
  u64 address;
  float value;
};

// The scan's state between script steps. Once g_cand_on is set, SNAP only refreshes candidate
// values and KEEP only filters the list.
std::vector<Snap> g_snap;
std::vector<Cand> g_cand;
bool g_cand_on = false;

// Only finite floats of magnitude up to a million count, which drops NaN, infinity and most bit
// patterns that are not plausible floats.
bool qualifies(float v) { return std::isfinite(v) && std::fabs(v) <= 1e6f; }

// inc and dec need a change of more than 1e-4, so float noise does not pass; an unknown condition
// keeps nothing, so a misspelled KEEP empties the list.
bool holds(const std::string& c, float v, float old) {
  if (c == "changed") return v != old;
  if (c == "same") return v == old;
  if (c == "inc") return v > old + 1e-4f;
  if (c == "dec") return v < old - 1e-4f;
  return false;
}

bool in_main(u64 w) { return w >= kMainBegin && w < kMainEnd; }

double ms_since(u64 t) { return double(plat::monotonic_ns() - t) / 1e6; }

// Calls fn(address, bytes, size) for each 1 MiB chunk of the ranges that reads whole.
template <typename Fn>
void each_chunk(const std::vector<Range>& ranges, std::vector<unsigned char>& buf, Fn fn) {
  // The buffer is sized once and reused. A chunk whose read fails is skipped without calling fn,
  // and a range's last chunk may be short: a 2.5 MiB range gives 1, 1 and 0.5 MiB.
  buf.resize(kChunk);
  for (const Range& r : ranges)
    for (u64 a = r.begin; a < r.end; a += kChunk) {
      const u64 n = std::min(kChunk, r.end - a);
      if (plat::read_memory(a, buf.data(), n)) fn(a, buf.data(), n);
    }
}

// The whole range is tried in one read if it fits the budget left. If it does not fit or the read
// fails, 64 KiB pieces follow, so an unmapped page loses only its piece; kept counts bytes across
// all ranges.
void snap_whole(std::vector<Snap>& out, u64& kept, const Range& r) {
  const u64 size = r.end - r.begin;
  if (kept + size <= kSnapMax) {
    Snap s{r.begin, r.end, {}};
    s.bytes.resize(size);
    if (plat::read_memory(r.begin, s.bytes.data(), size)) {
      kept += size;
      out.push_back(std::move(s));
      return;
    }
  }
  constexpr u64 kPiece = 64 * 1024;
  for (u64 a = r.begin; a < r.end && kept < kSnapMax; a += kPiece) {
    // The piece is clipped both to the range end and to the budget left: with 10 KiB of budget
    // left the piece is 10 KiB and the loop then ends.
    const u64 n = std::min({kPiece, r.end - a, kSnapMax - kept});
    Snap s{a, a + n, {}};
    s.bytes.resize(n);
    if (!plat::read_memory(a, s.bytes.data(), n)) continue;
    kept += n;
    out.push_back(std::move(s));
  }
}

}  // namespace

// Free, inaccessible and unreadable pieces are skipped and the rest clipped to [begin, end); a
// piece starting where the last kept one ends extends it. Empty when end <= begin.
std::vector<Range> readable(u64 begin, u64 end) {
  std::vector<Range> out;
  if (end <= begin) return out;
  for (const VmPiece& p : vm_ranges(begin, end - begin)) {
    if (p.state == kMemFree || p.state == kMemInaccessible || !(p.perm & kPermR)) continue;
    const u64 a = std::max(p.base, begin), b = std::min(p.base + p.size, end);
    if (a >= b) continue;
    if (!out.empty() && out.back().end == a) out.back().end = b;
    else out.push_back({a, b});
  }
  return out;
}

// Heap ranges come first, then alias ones, and every scan walks them in that order.
std::vector<Range> data_ranges() {
  std::vector<Range> out = readable(kHeapBase, kHeapBase + (u64(6) << 30));
  const std::vector<Range> alias = readable(kAliasBase, kAliasBase + kAliasSize);
  out.insert(out.end(), alias.begin(), alias.end());
  return out;
}

// With candidates present, SNAP only refreshes each value, so the next KEEP compares against this
// frame; an unreadable address keeps its old value.
void scan_snap(u64 frame) {
  if (g_cand_on) {
    for (Cand& c : g_cand) {
      float v = 0;
      if (plat::read_memory(c.address, &v, 4)) c.value = v;
    }
    return;
  }
  // Swapping with an empty vector releases the old snapshot's storage, not just its contents,
  // before the new one is read.
  std::vector<Snap>().swap(g_snap);
  u64 kept = 0;
  // Running out of memory leaves no snapshot rather than a partial one.
  try {
    for (const Range& r : data_ranges()) snap_whole(g_snap, kept, r);
  } catch (const std::bad_alloc&) {
    std::vector<Snap>().swap(g_snap);
    log("play: scan SNAP at frame %llu: out of memory, no snapshot", (unsigned long long)frame);
    return;
  }
  if (kept >= kSnapMax) log("play: scan SNAP at frame %llu: stopped at the %llu MB bound", (unsigned long long)frame,
                            (unsigned long long)(kSnapMax >> 20));
  log("play: scan SNAP at frame %llu: %.0f MB", (unsigned long long)frame, double(kept) / 1e6);
}

// The first KEEP after SNAP rereads live memory chunk by chunk and collects each aligned float
// that qualifies and meets the condition against its snapshot bytes; the snapshot is then freed.
// Each later KEEP rereads only the candidates.
void scan_keep(const std::string& condition, u64 frame) {
  const u64 t = plat::monotonic_ns();
  bool full = false;
  try {
    if (!g_cand_on) {
      std::vector<unsigned char> buf(kChunk);
      for (const Snap& s : g_snap) {
        for (u64 a = s.begin; a < s.end && !full; a += kChunk) {
          const u64 n = std::min(kChunk, s.end - a);
          // A chunk of under 4 bytes holds no float, and an unreadable chunk yields no candidates.
          if (n < 4 || !plat::read_memory(a, buf.data(), n)) continue;
          const unsigned char* old = s.bytes.data() + (a - s.begin);
          // The start makes a + i a multiple of 4: an address ending in 2 starts at i = 2, an
          // aligned one at 0.
          for (u64 i = (4 - a % 4) % 4; i + 4 <= n; i += 4) {
            float v, o;
            std::memcpy(&v, buf.data() + i, 4);
            std::memcpy(&o, old + i, 4);
            if (!qualifies(v) || !holds(condition, v, o)) continue;
            // Reaching kCandMax sets full, which also stops the outer loops for the remaining
            // chunks and snapshots.
            if (g_cand.size() >= kCandMax) {
              full = true;
              break;
            }
            g_cand.push_back({a + i, v});
          }
        }
      }
      std::vector<Snap>().swap(g_snap);
      g_cand_on = true;
    } else {
      // Filters in place and in order, storing the new value so the next condition compares
      // against it; an unreadable address is dropped.
      size_t kept = 0;
      for (const Cand& c : g_cand) {
        float v = 0;
        if (!plat::read_memory(c.address, &v, 4) || !qualifies(v) || !holds(condition, v, c.value)) continue;
        g_cand[kept++] = {c.address, v};
      }
      g_cand.resize(kept);
    }
  } catch (const std::bad_alloc&) {
    std::vector<Snap>().swap(g_snap);
    std::vector<Cand>().swap(g_cand);
    g_cand_on = true;
    log("play: scan KEEP:%s at frame %llu: out of memory, no candidates", condition.c_str(),
        (unsigned long long)frame);
    return;
  }
  if (full) log("play: scan KEEP:%s at frame %llu: stopped at %llu candidates", condition.c_str(),
                (unsigned long long)frame, (unsigned long long)kCandMax);
  log("play: scan KEEP:%s at frame %llu: %zu left (%.0f ms)", condition.c_str(), (unsigned long long)frame,
      g_cand.size(), ms_since(t));
}

// Writes only when NX_PROBE_SCAN names a file. For up to 2000 candidates it looks in the 4 KiB
// before each for words pointing into the main module. It then counts how many data words hold
// each such value, keeping the first 8 addresses.
void scan_dump(u64 frame) {
  const std::string path = plat::env("NX_PROBE_SCAN").value_or("");
  if (path.empty()) return;
  DiagFile out;
  if (!out.open(path, "w", "play: scan")) return;
  struct Vt {
    u64 candidate, offset, vtable;
  };
  out.print("# scan at frame %llu: %zu candidates\n", (unsigned long long)frame, g_cand.size());
  const size_t shown = std::min<size_t>(g_cand.size(), 2000);
  std::vector<Vt> vts;
  u64 words[512];
  for (size_t i = 0; i < shown; ++i) {
    const u64 c = g_cand[i].address, a = c & ~u64(7);
    // a < 4096 guards the subtraction. The 512 words end just below a, nearest first. With c = a +
    // 4, word k = 511 sits at a - 8, giving offset 12.
    if (a < 4096 || !plat::read_memory(a - 4096, words, sizeof words)) continue;
    for (int k = 511; k >= 0; --k) {
      const u64 w = words[k];
      if (w % 8 == 0 && in_main(w)) vts.push_back({c, c - (a - 4096 + u64(k) * 8), w});
    }
  }
  // The distinct vtable values, sorted so the full scan can binary-search each word.
  std::vector<u64> v;
  for (const Vt& r : vts) v.push_back(r.vtable);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  std::vector<unsigned> count(v.size(), 0);
  std::vector<std::vector<u64>> objects(v.size());
  if (!v.empty()) {
    std::vector<unsigned char> buf;
    each_chunk(data_ranges(), buf, [&](u64 a, const unsigned char* p, u64 n) {
      for (u64 i = 0; i + 8 <= n; i += 8) {
        u64 w;
        std::memcpy(&w, p + i, 8);
        if (!in_main(w)) continue;
        const auto it = std::lower_bound(v.begin(), v.end(), w);
        if (it == v.end() || *it != w) continue;
        const size_t j = size_t(it - v.begin());
        // count counts every match, but objects keeps only the first 8 addresses.
        if (count[j]++ < 8) objects[j].push_back(a + i);
      }
    });
  }
  // Every r.vtable is in v, so lower_bound lands on it exactly.
  auto index_of = [&v](u64 w) { return size_t(std::lower_bound(v.begin(), v.end(), w) - v.begin()); };
  // An unreadable address prints as three zeros.
  auto read3 = [](u64 a, float f[3]) {
    if (!plat::read_memory(a, f, 12)) f[0] = f[1] = f[2] = 0;
  };
  for (size_t i = 0; i < shown; ++i) {
    const u64 c = g_cand[i].address;
    float f[3];
    read3(c, f);
    out.print("cand %llx = %g %g %g\n", (unsigned long long)c, f[0], f[1], f[2]);
    // A vtable line appears only when at most 16 objects carry that vtable, which leaves out
    // common ones.
    for (const Vt& r : vts)
      if (r.candidate == c && count[index_of(r.vtable)] <= 16)
        out.print("  -%llx: vt main+%llx, %u objects\n", (unsigned long long)r.offset,
                  (unsigned long long)(r.vtable - kModulesBase), count[index_of(r.vtable)]);
  }
  out.print("\n# vtables with at most 4 objects, and the float at each candidate offset in each object\n");
  for (size_t j = 0; j < v.size(); ++j) {
    // objects keeps up to 8, so with count at most 4 every object is listed.
    if (count[j] > 4) continue;
    out.print("vt main+%llx: %u objects:", (unsigned long long)(v[j] - kModulesBase), count[j]);
    for (const u64 o : objects[j]) out.print(" %llx", (unsigned long long)o);
    out.print("\n");
    for (const Vt& r : vts) {
      if (r.vtable != v[j]) continue;
      for (const u64 o : objects[j]) {
        float f[3];
        read3(o + r.offset, f);
        out.print("  off %llx in %llx: %g %g %g\n", (unsigned long long)r.offset, (unsigned long long)o, f[0], f[1],
                  f[2]);
      }
    }
  }
  if (out.close()) log("play: scan DUMP to %s", path.c_str());
}

namespace {

// Polls every 20 ms, taking and clearing g_search_wanted. Each search collects every 8-byte
// aligned word equal to layout.vt. It picks the first match whose x and y are finite and not both
// zero; z is not checked. g_player gets 0 when none qualifies, while g_last_player keeps the last
// nonzero pick.
void search_thread(void*) {
  plat::set_thread_name("play search");
  // The layout is copied once, so later changes to g_layout are not seen here.
  const Layout layout = g_layout;
  std::vector<unsigned char> buf;
  for (;;) {
    if (!g_search_wanted.exchange(false)) {
      plat::sleep_ns(20'000'000);
      continue;
    }
    std::vector<u64> matches;
    each_chunk(data_ranges(), buf, [&](u64 a, const unsigned char* p, u64 n) {
      for (u64 i = (8 - a % 8) % 8; i + 8 <= n; i += 8) {
        u64 w;
        std::memcpy(&w, p + i, 8);
        if (w == layout.vt) matches.push_back(a + i);
      }
    });
    u64 chosen = 0;
    for (const u64 m : matches) {
      float xyz[3];
      if (!plat::read_memory(m + layout.pos, xyz, 12) || !std::isfinite(xyz[0])) continue;
      if (std::isfinite(xyz[1]) && (xyz[0] != 0 || xyz[1] != 0)) {
        chosen = m;
        break;
      }
    }
    g_player.exchange(chosen);
    if (chosen) g_last_player.exchange(chosen);
    log("play: probe found %zu objects with vtable %llx, using %llx", matches.size(), (unsigned long long)layout.vt,
        (unsigned long long)chosen);
  }
}

}  // namespace

void start_search() {
  // The handle is closed right away because nothing joins the thread.
  if (plat::ThreadHandle t = plat::start_thread(search_thread, nullptr, 0)) plat::close_thread(t);
  else log("play: cannot start the player search thread");
}

}  // namespace nx::play
