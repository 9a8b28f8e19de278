#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program (the launcher role).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
# Without a data folder of its own, the program runs the demo game the build wrote; with a
# display, the demo keeps its window open until the user closes it.
if [ -z "${NX_DATA_ROOT:-}" ]; then
  export NX_DATA_ROOT="$PWD/build/demo/data"
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${NX_HEADLESS:-}" ]; then
    export NX_DEMO_SCENARIO="${NX_DEMO_SCENARIO:-window}"
  fi
fi
exec ./build/orbel-launcher "$@"
