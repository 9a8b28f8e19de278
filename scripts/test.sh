#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite, one timed phase after
# another. A failed build stops the run; every test phase runs, and the exit status says
# whether any failed. The sanitizer lanes' options reach each test through CTest
# (tests/CMakeLists.txt), so a lane run by hand behaves the same.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Builds run two more jobs than processors, as Ninja would by itself: most of their steps
# are cache hits and links waiting on the disk, and on a machine shared with busy
# processes the build then gets a fair share of it.
build_jobs=$((jobs + 2))
build_type=${NX_BUILD_TYPE:-RelWithDebInfo}
status=0

# phase <name> <command...>: runs the command and says how long it took.
phase() {
  local name=$1 start=$SECONDS rc=0
  shift
  echo "== $name"
  "$@" || rc=$?
  echo "== $name: $((SECONDS - start)) s$([ "$rc" -eq 0 ] || echo ", failed with $rc")"
  return "$rc"
}

# sanitizer_build <folder> <sanitizer> <target>: a build of only the tests one lane runs.
sanitizer_build() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DNX_SANITIZE="$2" >/dev/null
  cmake --build "$1" -j"$build_jobs" --target "$3"
}

# test_jobs <GB a job> <jobs beyond processors>: how many tests run at once. Most entries
# spend their time waiting (on their windows, child processes, the display, their own
# threads), not computing, and on a machine shared with busy processes a lane's share of
# the processors grows with the jobs it has runnable. On 2 cores shared with four busy
# processes, every eighth plain test took 499 s at one job a processor, 290 s at two more
# and 187 s at four more (464 s at four more with the rest of the machine loaded too, no
# failure from load). Each job holds a test's memory too, so no more jobs than the
# available memory holds at the given size. NX_TEST_JOBS sets the count.
test_jobs() {
  local kb n by_memory
  [ -z "${NX_TEST_JOBS:-}" ] || { echo "$NX_TEST_JOBS"; return; }
  kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || true)
  n=$((jobs + $2))
  by_memory=$(( ${kb:-0} / ($1 * 1048576) ))
  [ -z "$kb" ] || [ "$by_memory" -ge "$n" ] || n=$by_memory
  [ "$n" -ge "$jobs" ] || n=$jobs
  echo "$n"
}

# seed_costs <folder> <lane>: a build with no CTest times of its own yet takes those kept in
# tests/costs (scripts/test_costs.sh), so its longest entries start first. Without them
# CTest starts entries in the order they were declared, and on two loaded cores a lane's
# longest entries, started near its end, ran alone there for many minutes.
seed_costs() {
  local data=$1/Testing/Temporary/CTestCostData.txt
  [ ! -e "$data" ] && [ -f "tests/costs/$2.txt" ] || return 0
  mkdir -p "${data%/*}"
  { awk '!/^#/ && NF == 2 { print $1, 1, $2 }' "tests/costs/$2.txt"; echo ---; } > "$data"
}

# run_tests <folder> <GB a job> <jobs beyond processors> [label]: that build's tests, or only
# those with the label.
run_tests() {
  local n
  seed_costs "$1" "${4:-plain}"
  n=$(test_jobs "$2" "$3")
  echo "$n tests at once"
  (cd "$1" && ctest --output-on-failure -j"$n" --timeout 600 ${4:+-L "^$4\$"})
}

# Tests that open real windows and send keys get a display of their own, never the
# user's screen.
source scripts/xvfb.sh

phase deps bash scripts/deps.sh
# The program and the test programs; the benchmarks are not part of the tests.
phase build bash scripts/build.sh all
# The AddressSanitizer lane (label "asan", leak detection on) and the ThreadSanitizer lane
# (label "tsan", any report fails the test): builds of only the tests each runs.
phase build-asan sanitizer_build build-asan address asan_lane
phase build-tsan sanitizer_build build-tsan thread tsan_lane
private_display
# The memory budget a job: 1 GB for a plain test, 2 for a sanitizer lane's (shadow memory,
# the freed-memory quarantine). On 2 cores beside four busy processes (and more load on
# the rest of the machine, which changed between runs) every fourth ThreadSanitizer entry
# took 1,567 s at one job a processor, 1,098 s at two more and 546 s at four more, and
# every fourth AddressSanitizer entry 1,659 s at one a processor and 468 s at two more
# (380 s at four more, where one entry that ends at its 300 s limit there sets the time):
# an entry took at most half again as long with twice the jobs, the same entries failed
# on time at every count or fewer at more, and at least 15 GB stayed available.
phase tests run_tests build 1 4 || status=1
phase tests-asan run_tests build-asan 2 2 asan || status=1
phase tests-tsan run_tests build-tsan 2 4 tsan || status=1
# Every fuzz target built and run for a few seconds, so one that stops building fails here.
phase fuzz bash fuzz/run.sh "${NX_FUZZ_SECONDS:-3}" build-fuzz || status=1
exit $status
