#!/usr/bin/env bash
# Builds every fuzz target and fuzzes each for a while:
#   fuzz/run.sh [SECONDS per target, default 5] [OUTPUT_FOLDER, default build-fuzz]
# The targets are whatever the fuzz/*_build.sh scripts build (fuzz/lib.sh says how to
# write one). Each target fuzzes a copy of its seeds; the inputs it adds, its log and any
# crasher stay in OUTPUT_FOLDER/runs/<target>/. Exits non-zero, naming the group or the
# target, when a build fails or a target finds a crash, a leak, undefined behaviour or a
# hang. NX_FUZZ_JOBS: compiles and fuzz runs at once (default: processors, at most 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-5}
out=${2:-$root/build-fuzz}
case $secs in
  '' | *[!0-9]* | 0*) echo "usage: $0 [seconds per target, at least 1] [output folder]" >&2; exit 2 ;;
esac
cpus=$(nproc)
jobs=${NX_FUZZ_JOBS:-$((cpus < 4 ? cpus : 4))}
case $jobs in '' | *[!0-9]* | 0*) echo "fuzz: NX_FUZZ_JOBS must be a positive number" >&2; exit 2 ;; esac
export NX_FUZZ_JOBS=$jobs
source "$root/fuzz/findings.sh"
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/deps.sh installs it)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/targets" "$out/runs"
mkdir -p "$out/targets" "$out/runs"

failed=()
built=()
scripts=("$root"/fuzz/*_build.sh)
[ -e "${scripts[0]}" ] || { echo "fuzz: no fuzz/*_build.sh" >&2; exit 1; }
for script in "${scripts[@]}"; do
  group=$(basename "$script" _build.sh)
  log=$out/targets/$group.build.log
  start=$SECONDS
  # A script of the older kind takes seconds and fuzzes by itself: never start one.
  if ! grep -qF 'source "$(dirname "$0")/lib.sh"' "$script"; then
    printf 'FAILED  %-24s %s does not build through fuzz/lib.sh\n' "$group" "fuzz/$(basename "$script")"
    failed+=("$group (build)")
  elif timeout -k 10 1200 bash "$script" "$out/targets/$group" > "$log" 2>&1; then
    if compgen -G "$out/targets/$group/*.flags" > /dev/null; then
      printf 'built   %-24s %4d s\n' "$group" $((SECONDS - start))
      built+=("$group")
    else
      printf 'FAILED  %-24s built no target (no fuzz_target)\n' "$group"
      failed+=("$group (build)")
    fi
  else
    printf 'FAILED  %-24s build, log %s:\n' "$group" "$log"
    tail -n 25 "$log" | sed 's/^/    /'
    failed+=("$group (build)")
  fi
done

# One target: a fresh copy of the seeds as its corpus, crashers beside it. libFuzzer
# stops itself after the time given; the outer limit only catches a runner that hangs.
fuzz_one() {
  local prog=$1 run=$2 extra=()
  mkdir -p "$run/corpus" "$run/crashes"
  cp -r "$prog.seeds/." "$run/corpus/"
  mapfile -t extra < "$prog.flags"
  local status=0
  timeout -k 10 $((secs + 600)) "$prog" "${extra[@]}" -max_total_time="$secs" -timeout=60 \
    -artifact_prefix="$run/crashes/" -print_final_stats=1 "$run/corpus" > "$run/log" 2>&1 || status=$?
  echo "$status" > "$run/status"
}

targets=()
for group in "${built[@]}"; do
  for flags in "$out/targets/$group"/*.flags; do
    [ -e "$flags" ] || continue
    name=$(basename "$flags" .flags)
    prog=$out/targets/$group/$name
    if [ -e "$out/runs/$name" ]; then
      printf 'FAILED  %-24s named twice (group %s)\n' "$name" "$group"
      failed+=("$name (named twice)")
      continue
    fi
    mkdir -p "$out/runs/$name"
    targets+=("$name")
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    fuzz_one "$prog" "$out/runs/$name" &
  done
done
wait || true

passed=0
for name in "${targets[@]}"; do
  run=$out/runs/$name
  status=$(cat "$run/status" 2>/dev/null || echo "none")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n 1)
  # A target that crashes on a seed ends before its first coverage line.
  cov=$(grep -o 'cov: [0-9]*' "$run/log" | tail -n 1 | cut -d' ' -f2 || true)
  corpus=$(find "$run/corpus" -type f | wc -l)
  crashers=$(fuzz_findings "$run" | wc -l)
  slow=$(fuzz_slow_units "$run" | wc -l)
  if [ "$status" = 0 ] && [ "$crashers" -eq 0 ]; then
    printf 'ok      %-24s %4d s, %s runs, coverage %s, corpus %d%s\n' "$name" "$secs" "${runs:-?}" "${cov:-?}" \
      "$corpus" "$([ "$slow" -eq 0 ] || echo ", $slow slow units in $run/crashes")"
    passed=$((passed + 1))
  else
    case $status in
      124 | 137) why="did not stop" ;;
      *) why="exit $status" ;;
    esac
    printf 'FAILED  %-24s %s, log %s:\n' "$name" "$why" "$run/log"
    grep -v '^#[0-9]' "$run/log" | tail -n 40 | sed 's/^/    /'
    fuzz_findings "$run" | sed 's/^/    crasher: /'
    failed+=("$name")
  fi
done

echo "fuzz: $passed passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
[ "$passed" -gt 0 ] || { echo "fuzz: no target ran" >&2; exit 1; }
