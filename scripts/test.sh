#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
# The AddressSanitizer lane: a second build of only the tests it runs (label "asan").
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE="${NX_BUILD_TYPE:-RelWithDebInfo}" -DNX_SANITIZE=address >/dev/null
cmake --build build-asan -j"$(nproc)" --target asan_lane
# The ThreadSanitizer lane: a third build of only the tests it runs (label "tsan").
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE="${NX_BUILD_TYPE:-RelWithDebInfo}" -DNX_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$(nproc)" --target tsan_lane
# Tests that open real windows need a display: start a private Xvfb when none is set
# (never resetting: a reset when the last client leaves refuses the next ones).
xvfb_pid=""
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X${n}-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    break
  done
fi
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
status=0
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
echo "AddressSanitizer lane (leak detection on):"
(cd build-asan && ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
  LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/../tests/lsan_suppressions.txt}" \
  ctest --output-on-failure -j"$(nproc)" --timeout 600 -L '^asan$') || status=1
echo "ThreadSanitizer lane (any report fails the test):"
(cd build-tsan && TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/../tests/tsan_suppressions.txt}" \
  ctest --output-on-failure -j"$(nproc)" --timeout 600 -L '^tsan$') || status=1
exit $status
