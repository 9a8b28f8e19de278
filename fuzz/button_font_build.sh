#!/usr/bin/env bash
# Builds the button-font map fuzz target with clang's libFuzzer and AddressSanitizer and
# runs it for a while:  fuzz/button_font_build.sh [seconds, default 180]
# Needs clang (not part of the normal build). Crashers land in build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
secs=${1:-180}
mkdir -p "$out/crashes" "$out/corpus_button_font"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$root" \
  -o "$out/button_font_fuzz" "$root/fuzz/button_font_fuzz.cpp" "$root/services/button_font_map.cpp"
"$out/button_font_fuzz" "$out/corpus_button_font" "$root/fuzz/seeds_button_font" -max_total_time="$secs" \
  -max_len=16384 -artifact_prefix="$out/crashes/button_font-" -print_final_stats=1 2>&1 | tail -15
