#!/usr/bin/env bash
# fuzz/run.sh's verdicts, on a copy of the runner with two small targets of its own: one
# whose seed runs slowly (a slow unit, as every unit is on a loaded machine) passes with
# the slow unit named; one whose seed crashes fails with its crasher named.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "fuzz runner: $*" >&2
  echo "--- its output:" >&2
  cat "$work/out.txt" >&2 || true
  exit 1
}
mkdir -p "$work/repo/fuzz/seeds_check/slow" "$work/repo/fuzz/seeds_check/crash"
cp "$root"/fuzz/run.sh "$root"/fuzz/lib.sh "$work/repo/fuzz/"
[ -e "$root/fuzz/findings.sh" ] && cp "$root/fuzz/findings.sh" "$work/repo/fuzz/"
printf slow > "$work/repo/fuzz/seeds_check/slow/seed"
printf boom > "$work/repo/fuzz/seeds_check/crash/seed"
# Two sources: a target that could reach the other's crash finds it from the bytes
# it compares against, and the slow target would fail too.
cat > "$work/repo/fuzz/slow_fuzz.cpp" <<'EOF'
#include <cstdint>
#include <cstring>
#include <thread>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  if (n >= 4 && std::memcmp(d, "slow", 4) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  return 0;
}
EOF
cat > "$work/repo/fuzz/crash_fuzz.cpp" <<'EOF'
#include <cstdint>
#include <cstdlib>
#include <cstring>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  if (n >= 4 && std::memcmp(d, "boom", 4) == 0) std::abort();
  return 0;
}
EOF
cat > "$work/repo/fuzz/check_build.sh" <<'EOF'
#!/usr/bin/env bash
source "$(dirname "$0")/lib.sh"
fuzz_target slow_fuzz -report_slow_units=1 -- fuzz/slow_fuzz.cpp
fuzz_seeds slow_fuzz "$root/fuzz/seeds_check/slow"
fuzz_target crash_fuzz -- fuzz/crash_fuzz.cpp
fuzz_seeds crash_fuzz "$root/fuzz/seeds_check/crash"
fuzz_build
EOF
rc=0
# Run from the copy with paths relative to it, so the compiler cache finds the two
# targets' objects from the last check instead of compiling them again in every fresh
# folder.
(cd "$work" && CCACHE_BASEDIR="$work" CCACHE_NOHASHDIR=1 NX_FUZZ_JOBS=2 \
  bash "$work/repo/fuzz/run.sh" 2 "$work/runs") > "$work/out.txt" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || fail "exit $rc, not 1 (one target crashed)"
grep -q '^ok      slow_fuzz .*, 1 slow units in ' "$work/out.txt" || fail "the slow unit failed its target or went unnamed"
grep -q '^FAILED  crash_fuzz ' "$work/out.txt" || fail "the crash went unseen"
grep -q '^    crasher: .*/crash-' "$work/out.txt" || fail "the crasher went unnamed"
grep -q '^fuzz: 1 passed, 1 failed$' "$work/out.txt" || fail "wrong count"
echo "fuzz runner: a slow unit passes, a crash fails"
