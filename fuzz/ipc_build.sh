#!/usr/bin/env bash
# The IPC request path: fuzz/ipc_build.sh OUTPUT_FOLDER (fuzz/run.sh builds and runs it).
source "$(dirname "$0")/lib.sh"
fuzz_target ipc_fuzz -- fuzz/ipc_fuzz.cpp fuzz/stubs.cpp runtime/ipc_message.cpp runtime/session.cpp \
  runtime/service.cpp runtime/sm.cpp runtime/kernel.cpp runtime/kernel_lock.cpp runtime/memory.cpp runtime/memory_use.cpp \
  platform/os/memory.cpp platform/os/environment.cpp
fuzz_seeds ipc_fuzz "$root/fuzz/seeds_ipc"
fuzz_build
