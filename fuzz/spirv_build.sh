#!/usr/bin/env bash
# Builds the SPIR-V fuzz targets with clang's libFuzzer and runs each for a while:
#   fuzz/spirv_build.sh [seconds per target, default 120]
# Needs clang (not part of the normal build). Crashers land in build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
secs=${1:-120}
mkdir -p "$out/crashes" "$out/corpus"
srcs=("$root"/nvn/resources/spirv_*.cpp "$root"/nvn/resources/shader_resources.cpp "$root"/nvn/front/shader_uid.cpp
      "$root"/nvn/device/device_limits.cpp "$root"/nvn/front/nvn_formats.cpp "$root"/nvn/device/nvn_vk.cpp "$root"/fuzz/spirv_log_stub.cpp
      "$root"/platform/os/environment.cpp)
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$root")
for t in reflect patch; do
  clang++ "${flags[@]}" -o "$out/spirv_${t}_fuzz" "$root/fuzz/spirv_${t}_fuzz.cpp" "${srcs[@]}"
done
# Seeds: the test fixtures (built by the normal build) when present; the patch target's
# seeds get a control word in front (stage in its low bits, a few unwritten inputs).
mkdir -p "$out/corpus_reflect" "$out/corpus_patch" "$out/seeds_reflect" "$out/seeds_patch"
if [ -d "$root/build/tests/spirv_fixtures" ]; then
  for f in "$root"/build/tests/spirv_fixtures/*.spv; do
    cp "$f" "$out/seeds_reflect/"
    for stage in 1 2 3; do
      { printf "\\x$(printf %02x $((stage | 4)))\\x06\\x00\\x00"; cat "$f"; } > "$out/seeds_patch/$(basename "$f").$stage"
    done
  done
fi
for t in reflect patch; do
  "$out/spirv_${t}_fuzz" "$out/corpus_$t" "$out/seeds_$t" -max_total_time="$secs" -max_len=65536 \
    -rss_limit_mb=4096 -artifact_prefix="$out/crashes/${t}-" -print_final_stats=1 2>&1 | tail -15
done
