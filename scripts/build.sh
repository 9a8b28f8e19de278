#!/usr/bin/env bash
# Configures and builds into build/ (Ninja, ccache when present): the given targets, by
# default the program, the test programs and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
build_type=${NX_BUILD_TYPE:-RelWithDebInfo}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(all benchmarks)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
# Two jobs more than processors, as Ninja's own default: steps that wait on the disk or the
# cache leave a processor free for the next.
cmake --build build -j"$(($(nproc) + 2))" --target "${targets[@]}"
