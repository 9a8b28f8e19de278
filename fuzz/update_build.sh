#!/usr/bin/env bash
# The updater's readers (release list, file list, path rule): fuzz/update_build.sh
# OUTPUT_FOLDER (fuzz/run.sh builds and runs them).
source "$(dirname "$0")/lib.sh"
srcs=(launcher/update/update_json.cpp launcher/update/update_version.cpp launcher/update/update_release.cpp
      launcher/update/update_manifest.cpp launcher/update/update_path.cpp)
for t in pick manifest path; do
  fuzz_target "update_${t}_fuzz" -max_len=8192 -- "fuzz/update_${t}_fuzz.cpp" "${srcs[@]}"
  fuzz_seeds "update_${t}_fuzz" "$root/fuzz/seeds_update/$t"
done
fuzz_build
