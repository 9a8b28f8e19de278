#!/usr/bin/env bash
# The test command's tests run on a display of their own even where the user's is set
# (X or Wayland): their windows and keys never reach the user's screen. run.sh's
# start_display keeps a display that is set.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
fail() {
  echo "private display: $*" >&2
  exit 1
}
grep -qx 'private_display' scripts/test.sh || fail "scripts/test.sh does not make its display with private_display"
grep -n 'private_display\|phase tests ' scripts/test.sh | head -n 1 | grep -q private_display ||
  fail "scripts/test.sh runs tests before it makes its display"

export DISPLAY=:nonexistent WAYLAND_DISPLAY=wayland-nonexistent
source scripts/xvfb.sh
(start_display && [ "$DISPLAY" = ":nonexistent" ]) || fail "start_display replaced a display that was set"
private_display
[ "$DISPLAY" != ":nonexistent" ] || fail "the user's display stayed"
[ -z "${WAYLAND_DISPLAY:-}" ] || fail "the user's Wayland display stayed: $WAYLAND_DISPLAY"
[ -n "$xvfb_pid" ] && [ "$(cat "/proc/$xvfb_pid/comm")" = Xvfb ] || fail "no Xvfb of this script's own"
size=$(xdotool getdisplaygeometry) || fail "nothing answers on $DISPLAY"
[ "$size" = "1280 800" ] || fail "$DISPLAY is $size, not the test screen"
echo "private display: $DISPLAY (Xvfb $xvfb_pid), the user's :nonexistent left alone"
