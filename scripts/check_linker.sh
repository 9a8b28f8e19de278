#!/usr/bin/env bash
# The build's choice of linker (cmake/linker.cmake), on a small project of its own: with
# lld installed the program is linked by lld; on a machine without it (lld hidden from the
# compiler's search) the project still configures, builds and runs.
#   scripts/check_linker.sh [repository root]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
cat > "$work/src/CMakeLists.txt" <<EOF2
cmake_minimum_required(VERSION 3.25)
project(linker_check CXX)
include($root/cmake/linker.cmake)
add_executable(hello main.cpp)
EOF2
printf '#include <cstdio>\nint main() { std::puts("linked"); }\n' > "$work/src/main.cpp"

# build <folder> [search path]: configures and builds the project there, and runs what it
# built.
build() {
  local path=${2:-$PATH}
  PATH=$path cmake -S "$work/src" -B "$work/$1" -G Ninja > "$work/$1.log" 2>&1 &&
    PATH=$path cmake --build "$work/$1" >> "$work/$1.log" 2>&1 &&
    [ "$("$work/$1/hello")" = linked ] || { cat "$work/$1.log" >&2; echo "linker: the $1 build failed" >&2; exit 1; }
}
linked_by_lld() { readelf -p .comment "$work/$1/hello" | grep -q 'Linker: .*LLD'; }

if command -v ld.lld > /dev/null; then
  build with_lld
  linked_by_lld with_lld || { echo "linker: lld is installed but did not link the program" >&2; exit 1; }
fi
# The tools the build runs, and no lld beside them.
mkdir -p "$work/bin"
for tool in cmake ninja c++ g++ gcc cc as ld ld.bfd; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
build without_lld "$work/bin"
if linked_by_lld without_lld; then
  echo "linker: lld linked the program with lld hidden" >&2
  exit 1
fi
grep -q 'NX_HAVE_LLD:INTERNAL=$' "$work/without_lld/CMakeCache.txt" ||
  { echo "linker: the build without lld still thinks it has it" >&2; exit 1; }
echo "linker: lld when installed, the default linker without it"
