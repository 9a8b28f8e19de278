#!/usr/bin/env bash
# Builds the updater's fuzz targets (release list, file list, path rule) with clang's
# libFuzzer and runs each for a while:
#   fuzz/update_build.sh [seconds per target, default 120]
# Needs clang (not part of the normal build). Crashers land in build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
secs=${1:-120}
mkdir -p "$out/crashes"
srcs=("$root"/launcher/update/update_json.cpp "$root"/launcher/update/update_version.cpp "$root"/launcher/update/update_release.cpp
      "$root"/launcher/update/update_manifest.cpp "$root"/launcher/update/update_path.cpp)
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$root")
for t in pick manifest path; do
  clang++ "${flags[@]}" -o "$out/update_${t}_fuzz" "$root/fuzz/update_${t}_fuzz.cpp" "${srcs[@]}"
done
for t in pick manifest path; do
  mkdir -p "$out/corpus_update_$t"
  "$out/update_${t}_fuzz" "$out/corpus_update_$t" "$root/fuzz/seeds_update/$t" -max_total_time="$secs" \
    -max_len=8192 -artifact_prefix="$out/crashes/update-${t}-" -print_final_stats=1 2>&1 | tail -6
done
