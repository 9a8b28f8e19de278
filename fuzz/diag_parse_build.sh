#!/usr/bin/env bash
# The GPU diagnostics' switch and control-file parsers: one target, the first byte picks which.
source "$(dirname "$0")/lib.sh"
fuzz_target diag_parse_fuzz -max_len=256 -- fuzz/diag_parse_fuzz.cpp nvn/diag/diag_parse.cpp \
  platform/os/file_read.cpp
fuzz_seeds diag_parse_fuzz "$root/fuzz/seeds_diag_parse"
fuzz_build
