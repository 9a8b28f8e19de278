#!/usr/bin/env bash
# The settings file's parser and writer: fuzz/pc_settings_build.sh OUTPUT_FOLDER
# (fuzz/run.sh builds and runs it).
source "$(dirname "$0")/lib.sh"
fuzz_target pc_settings_fuzz -max_len=4096 -- fuzz/pc_settings_fuzz.cpp fuzz/pc_settings_stubs.cpp \
  platform/os/settings/pc_settings.cpp platform/os/settings/pc_settings_parse.cpp \
  platform/os/settings/pc_settings_save.cpp platform/os/files.cpp platform/os/file_read.cpp platform/os/file_sync.cpp \
  platform/os/data_root.cpp platform/os/environment.cpp platform/os/file_open.cpp
fuzz_seeds pc_settings_fuzz "$root/fuzz/seeds_pc_settings"
fuzz_build
