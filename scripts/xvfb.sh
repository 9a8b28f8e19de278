# Sourced by run.sh and test.sh. A virtual display (Xvfb, never resetting: a reset when
# the last client leaves refuses the next ones), waited for until it answers, and
# stopped when the script ends.
#   start_display: one only when no display is set (run.sh shows the user's own).
#   private_display: always one, replacing the user's display (X and Wayland): the tests
#   open windows and send keys, which must never reach the user's screen.
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
start_display() {
  [ -z "${DISPLAY:-}" ] || return 0
  new_display || true
}
private_display() {
  unset DISPLAY WAYLAND_DISPLAY
  new_display
}
# Xvfb picks a free display number itself and writes it to a file once it listens.
new_display() {
  command -v Xvfb >/dev/null || return 0
  local number_file
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 600); do
    [ -s "$number_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  local n
  n=$(tr -dc 0-9 <"$number_file")
  rm -f "$number_file"
  if [ -z "$n" ]; then
    echo "xvfb.sh: Xvfb did not start" >&2
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    return 1
  fi
  export DISPLAY=":$n"
}
