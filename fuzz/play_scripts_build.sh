#!/usr/bin/env bash
# The play tools' frame scripts and recordings, NX_PLAY_SHOTS and NX_PROBE_PLAYER: one
# target, the first byte picks which.
source "$(dirname "$0")/lib.sh"
fuzz_target play_scripts_fuzz -max_len=8192 -- fuzz/play_scripts_fuzz.cpp tools/play_script.cpp fuzz/stubs.cpp \
  platform/os/file_read.cpp
fuzz_seeds play_scripts_fuzz "$root/fuzz/seeds_play_scripts"
fuzz_build
