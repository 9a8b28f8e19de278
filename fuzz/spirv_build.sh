#!/usr/bin/env bash
# The SPIR-V reader and rewrites: fuzz/spirv_build.sh OUTPUT_FOLDER (fuzz/run.sh builds
# and runs them). Seeds are the shader test fixtures, assembled here, and the kept
# crashers; the patch target's seeds get a control word in front (stage in its low
# bits, a few unwritten inputs).
source "$(dirname "$0")/lib.sh"
srcs=(nvn/resources/shader_resources.cpp nvn/front/shader_uid.cpp nvn/device/device_limits.cpp
      nvn/front/nvn_formats.cpp fuzz/spirv_stubs.cpp platform/os/environment.cpp game/uw_shader_patch.cpp)
for f in "$root"/nvn/resources/spirv_*.cpp; do srcs+=("${f#"$root"/}"); done
for t in reflect patch; do
  fuzz_target "spirv_${t}_fuzz" -max_len=65536 -rss_limit_mb=4096 -- "fuzz/spirv_${t}_fuzz.cpp" "${srcs[@]}"
done

spv=$out/spirv_fixtures
rm -rf "$spv"
mkdir -p "$spv"
for src in "$root"/tests/spirv/glsl/*; do
  name=$(basename "$src")
  env=vulkan1.0
  case $name in *_v13*) env=vulkan1.3 ;; *_v11*) env=vulkan1.1 ;; esac
  glslangValidator -V --target-env "$env" -o "$spv/$name.spv" "$src" > /dev/null
done
for src in "$root"/tests/spirv/asm/*.spvasm; do
  spirv-as --target-env vulkan1.0 -o "$spv/$(basename "$src" .spvasm).spv" "$src"
done
fuzz_seeds spirv_reflect_fuzz "$spv"
mkdir -p "$spv/patch"
for f in "$spv"/*.spv; do
  for stage in 1 2 3; do
    { printf "\\x$(printf %02x $((stage | 4)))\\x06\\x00\\x00"; cat "$f"; } > "$spv/patch/$(basename "$f").$stage"
  done
done
fuzz_seeds spirv_patch_fuzz "$spv/patch"
for f in "$root"/tests/spirv/crashers/*; do
  case $(basename "$f") in
    reflect-*) fuzz_seeds spirv_reflect_fuzz "$f" ;;
    patch-*) fuzz_seeds spirv_patch_fuzz "$f" ;;
  esac
done
fuzz_build
