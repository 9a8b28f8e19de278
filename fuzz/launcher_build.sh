#!/usr/bin/env bash
# The launcher's readers of outside input (NPDM program id, RomFS table names, progress
# lines, "launcher.ini"): fuzz/launcher_build.sh OUTPUT_FOLDER (fuzz/run.sh builds and
# runs them).
source "$(dirname "$0")/lib.sh"
srcs=(launcher/game_files.cpp launcher/progress_line.cpp launcher/config_text.cpp fuzz/launcher_stubs.cpp)
for t in npdm romfs_name progress config; do
  fuzz_target "launcher_${t}_fuzz" -max_len=4096 -- "fuzz/launcher_${t}_fuzz.cpp" "${srcs[@]}"
  fuzz_seeds "launcher_${t}_fuzz" "$root/fuzz/seeds_launcher/$t"
done
fuzz_build
