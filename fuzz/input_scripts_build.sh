#!/usr/bin/env bash
# The NX_INPUT_SCRIPT and NX_TEST_PAD parsers: one target, the first byte picks which.
source "$(dirname "$0")/lib.sh"
fuzz_target input_scripts_fuzz -max_len=4096 -- fuzz/input_scripts_fuzz.cpp tools/input_script_text.cpp \
  tools/test_pad_text.cpp platform/os/file_read.cpp
fuzz_seeds input_scripts_fuzz "$root/fuzz/seeds_input_scripts"
fuzz_build
