#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program (the launcher role).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
# Without a data folder of its own, the program runs the demo game the build wrote. With a
# display, the demo keeps its window open until the user closes it; without one it draws
# into a private virtual display (the renderer needs a window) and ends after its frames.
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
if [ -z "${NX_DATA_ROOT:-}" ]; then
  export NX_DATA_ROOT="$PWD/build/demo/data"
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    [ -z "${NX_HEADLESS:-}" ] && export NX_DEMO_SCENARIO="${NX_DEMO_SCENARIO:-window}"
  elif command -v Xvfb >/dev/null; then
    for n in $(seq 90 120); do
      [ -e "/tmp/.X${n}-lock" ] && continue
      Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      # Wait for its socket: the program gives up on a display it cannot reach.
      for _ in $(seq 300); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      break
    done
  fi
fi
status=0
./build/orbel-launcher "$@" || status=$?
exit $status
