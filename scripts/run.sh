#!/usr/bin/env bash
# Installs what is missing, builds what it runs (the program under its two names and the
# demo's data folder; the test command builds the rest), and runs the program (the
# launcher role). It ends when the program ends, with its exit code: Play hands this
# terminal over to the game, so Ctrl+C here ends the game as closing its window does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh orbel demo_data
# Without a data folder of its own, the program runs the demo game the build wrote (ready
# to play). With a display, the launcher shows on its Play page, and Play runs the demo,
# which draws its scene until the user closes its window. Without one there is no one to
# press Play: the demo starts at once in a private virtual display (the renderer needs a
# window) and ends after its frames.
source scripts/xvfb.sh
args=()
if [ -z "${NX_DATA_ROOT:-}" ]; then
  export NX_DATA_ROOT="$PWD/build/demo/data"
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    [ -z "${NX_HEADLESS:-}" ] && export NX_DEMO_SCENARIO="${NX_DEMO_SCENARIO:-frames}"
  else
    start_display
    args=(--play)
  fi
fi
status=0
./build/orbel-launcher "${args[@]}" "$@" || status=$?
exit $status
