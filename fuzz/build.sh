#!/bin/sh
# Builds the IPC fuzzer with clang's libFuzzer and AddressSanitizer into fuzz/out.
# Run: fuzz/out/ipc_fuzz -max_total_time=300 fuzz/out/corpus fuzz/seeds
set -e
cd "$(dirname "$0")/.."
mkdir -p fuzz/out/corpus
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
  fuzz/ipc_fuzz.cpp fuzz/stubs.cpp runtime/ipc_message.cpp runtime/session.cpp \
  runtime/service.cpp runtime/sm.cpp runtime/kernel.cpp runtime/kernel_lock.cpp \
  runtime/memory.cpp platform/os/memory.cpp platform/os/environment.cpp \
  -o fuzz/out/ipc_fuzz
