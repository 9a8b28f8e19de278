#!/usr/bin/env bash
# Builds the game library's ELF check fuzz target with clang's libFuzzer and
# AddressSanitizer and runs it for a while:  fuzz/elf_check_build.sh [seconds, default 180]
# Needs clang (not part of the normal build). Crashers land in build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
secs=${1:-180}
mkdir -p "$out/crashes" "$out/corpus_elf_check"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$root" \
  -o "$out/elf_check_fuzz" "$root/fuzz/elf_check_fuzz.cpp" "$root/platform/os/elf_check.cpp"
"$out/elf_check_fuzz" "$out/corpus_elf_check" "$root/fuzz/seeds_elf_check" -max_total_time="$secs" \
  -max_len=8192 -artifact_prefix="$out/crashes/elf_check-" -print_final_stats=1 2>&1 | tail -15
