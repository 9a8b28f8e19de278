#!/usr/bin/env bash
# Runs a command on an X server of its own (scripts/xvfb.sh): one that never resets. A
# server that resets when its last client leaves refused or stalled the next client for
# a while: the game a test started just after its own window closed hung connecting to it
# (24 runs in 59 with four such entries at once, none in 80 once the server kept going).
# The server takes a free display number itself as it starts, and is stopped and waited
# for at the end, so it leaves no lock file or socket behind.
set -uo pipefail
source "$(dirname "$0")/../../scripts/xvfb.sh"
private_display || { echo "own_display.sh: no X server could be started" >&2; exit 1; }
"$@"
status=$?
if [ -n "$xvfb_pid" ]; then
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
fi
exit "$status"
