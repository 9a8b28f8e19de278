#!/usr/bin/env bash
# The game library's ELF check: fuzz/elf_check_build.sh OUTPUT_FOLDER (fuzz/run.sh builds
# and runs it).
source "$(dirname "$0")/lib.sh"
fuzz_target elf_check_fuzz -max_len=8192 -- fuzz/elf_check_fuzz.cpp platform/os/elf_check.cpp \
  platform/os/file_open.cpp platform/os/file_read.cpp
fuzz_seeds elf_check_fuzz "$root/fuzz/seeds_elf_check"
fuzz_build
