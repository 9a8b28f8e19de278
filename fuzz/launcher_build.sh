#!/usr/bin/env bash
# Builds the launcher's fuzz targets (NPDM program id, RomFS table names, progress lines,
# "launcher.ini") with clang's libFuzzer and AddressSanitizer and runs each for a while:
#   fuzz/launcher_build.sh [seconds per target, default 120]
# Needs clang (not part of the normal build). Crashers land in build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
secs=${1:-120}
mkdir -p "$out/crashes"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$root")
n=0
for t in npdm romfs_name progress config; do
  n=$((n + 1))
  clang++ "${flags[@]}" -DNX_TARGET=$n -o "$out/launcher_${t}_fuzz" "$root/fuzz/launcher_fuzz.cpp" \
    "$root/launcher/game_files.cpp" "$root/launcher/progress_line.cpp" "$root/launcher/config_text.cpp" \
    "$root/fuzz/launcher_stubs.cpp"
done
for t in npdm romfs_name progress config; do
  mkdir -p "$out/corpus_launcher_$t"
  "$out/launcher_${t}_fuzz" "$out/corpus_launcher_$t" "$root/fuzz/seeds_launcher/$t" -max_total_time="$secs" \
    -max_len=4096 -artifact_prefix="$out/crashes/launcher-${t}-" -print_final_stats=1 2>&1 | tail -6
done
