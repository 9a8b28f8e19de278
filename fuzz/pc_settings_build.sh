#!/usr/bin/env bash
# Builds the settings-file fuzz target with clang's libFuzzer and AddressSanitizer and
# runs it for a while:  fuzz/pc_settings_build.sh [seconds, default 180]
# Needs clang (not part of the normal build). Crashers land in build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
secs=${1:-180}
mkdir -p "$out/crashes" "$out/corpus_pc_settings"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$root" \
  -o "$out/pc_settings_fuzz" "$root/fuzz/pc_settings_fuzz.cpp" "$root"/platform/os/settings/pc_settings.cpp "$root"/platform/os/settings/pc_settings_parse.cpp \
  "$root"/platform/os/settings/pc_settings_save.cpp "$root"/platform/os/files.cpp "$root"/platform/os/file_sync.cpp "$root"/platform/os/data_root.cpp \
  "$root/platform/os/environment.cpp" "$root/fuzz/pc_settings_stubs.cpp"
"$out/pc_settings_fuzz" "$out/corpus_pc_settings" "$root/fuzz/seeds_pc_settings" -max_total_time="$secs" \
  -max_len=4096 -artifact_prefix="$out/crashes/pc_settings-" -print_final_stats=1 2>&1 | tail -15
