#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program (the launcher role).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
# Without a data folder of its own, the program runs the demo game the build wrote. With a
# display, the demo keeps its window open until the user closes it; without one it draws
# into a private virtual display (the renderer needs a window) and ends after its frames.
source scripts/xvfb.sh
if [ -z "${NX_DATA_ROOT:-}" ]; then
  export NX_DATA_ROOT="$PWD/build/demo/data"
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    [ -z "${NX_HEADLESS:-}" ] && export NX_DEMO_SCENARIO="${NX_DEMO_SCENARIO:-window}"
  else
    start_display
  fi
fi
status=0
./build/orbel-launcher "$@" || status=$?
exit $status
