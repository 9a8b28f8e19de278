#!/usr/bin/env bash
# Builds the SPIR-V fuzz targets with clang's libFuzzer and runs each for a while:
#   fuzz/spirv_build.sh [seconds per target, default 120]
# Needs clang (not part of the normal build). Crashers land in build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
secs=${1:-120}
mkdir -p "$out/crashes" "$out/corpus"
srcs=("$root"/nvn/spirv_*.cpp "$root"/nvn/shader_resources.cpp "$root"/nvn/shader_uid.cpp
      "$root"/nvn/device_limits.cpp "$root"/nvn/vertex_format_fallback.cpp "$root"/fuzz/spirv_log_stub.cpp)
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$root")
for t in reflect patch; do
  clang++ "${flags[@]}" -o "$out/spirv_${t}_fuzz" "$root/fuzz/spirv_${t}_fuzz.cpp" "${srcs[@]}"
done
# Seeds: the test fixtures (built by the normal build) when present.
if [ -d "$root/build/tests/spirv_fixtures" ]; then
  cp "$root"/build/tests/spirv_fixtures/*.spv "$out/corpus/" 2>/dev/null || true
fi
for t in reflect patch; do
  mkdir -p "$out/corpus_$t"
  "$out/spirv_${t}_fuzz" "$out/corpus_$t" "$out/corpus" -max_total_time="$secs" -max_len=16384 \
    -rss_limit_mb=4096 -artifact_prefix="$out/crashes/${t}-" -print_final_stats=1 2>&1 | tail -15
done
