#!/usr/bin/env bash
# The button-font map rewrite: fuzz/button_font_build.sh OUTPUT_FOLDER (fuzz/run.sh builds
# and runs it).
source "$(dirname "$0")/lib.sh"
fuzz_target button_font_fuzz -max_len=16384 -- fuzz/button_font_fuzz.cpp services/button_font_map.cpp
fuzz_seeds button_font_fuzz "$root/fuzz/seeds_button_font"
fuzz_build
