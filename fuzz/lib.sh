# Sourced by every fuzz/<group>_build.sh, which is called as
#   fuzz/<group>_build.sh OUTPUT_FOLDER
# and only builds: fuzz/run.sh finds the scripts by that name and runs what they leave.
# Such a script is a few lines, e.g.
#   source "$(dirname "$0")/lib.sh"
#   fuzz_target thing_fuzz -max_len=8192 -- fuzz/thing_fuzz.cpp runtime/thing.cpp
#   fuzz_seeds thing_fuzz "$root/fuzz/seeds_thing"
#   fuzz_build
# A script names its targets with fuzz_target, their seeds with fuzz_seeds, then calls
# fuzz_build. For each target NAME the output folder then holds:
#   NAME         the libFuzzer program (clang, AddressSanitizer and UBSan, any report fatal)
#   NAME.seeds/  its seed inputs (the runner fuzzes a copy, never these)
#   NAME.flags   extra libFuzzer flags, one a line
# Each source is compiled once per group, NX_FUZZ_JOBS (default 4) at a time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: $0 OUTPUT_FOLDER}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# clang with the fuzz flags; compiles go through ccache when there is one, and links
# through lld when it is installed (half the time of GNU ld, clang's default here).
fuzz_clang() {
  local cxx=(clang++)
  if [ "$1" = -c ]; then
    command -v ccache >/dev/null && cxx=(ccache clang++)
  elif command -v ld.lld >/dev/null; then
    cxx+=(-fuse-ld=lld)
  fi
  "${cxx[@]}" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$root" "$@"
}
fuzz_names=()
declare -A fuzz_target_sources=()

# fuzz_target NAME [libFuzzer flags...] -- SOURCES (relative to the repository root)
fuzz_target() {
  local name=$1 flags=()
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do flags+=("$1"); shift; done
  [ $# -gt 1 ] || { echo "fuzz_target $name: no sources after --" >&2; return 1; }
  shift
  fuzz_names+=("$name")
  fuzz_target_sources[$name]="$*"
  if [ ${#flags[@]} -gt 0 ]; then printf '%s\n' "${flags[@]}" > "$out/$name.flags"; else : > "$out/$name.flags"; fi
  rm -rf "$out/$name.seeds"
  mkdir -p "$out/$name.seeds"
}

# fuzz_seeds NAME FOLDER_OR_FILE... (copies; a missing one is an error)
fuzz_seeds() {
  local name=$1 s
  shift
  for s in "$@"; do
    if [ -d "$s" ]; then
      cp -r "$s/." "$out/$name.seeds/"
    elif [ -f "$s" ]; then
      cp "$s" "$out/$name.seeds/"
    else
      echo "fuzz_seeds $name: no such seed folder or file: $s" >&2
      return 1
    fi
  done
}

fuzz_object() { local o=${1//\//__}; echo "$out/obj/${o%.*}.o"; }

fuzz_compile_one() {
  local src=$1 obj
  obj=$(fuzz_object "$src")
  fuzz_clang -c "$root/$src" -o "$obj"
}

fuzz_build() {
  local name src srcs=() objs
  declare -A seen=()
  [ ${#fuzz_names[@]} -gt 0 ] || { echo "fuzz_build: no fuzz_target before it" >&2; return 1; }
  for name in "${fuzz_names[@]}"; do
    for src in ${fuzz_target_sources[$name]}; do
      [ -f "$root/$src" ] || { echo "fuzz target $name: no source $src" >&2; return 1; }
      [ -n "${seen[$src]:-}" ] || srcs+=("$src")
      seen[$src]=1
    done
  done
  mkdir -p "$out/obj"
  export out root
  export -f fuzz_clang fuzz_object fuzz_compile_one
  printf '%s\0' "${srcs[@]}" | xargs -0 -n1 -P "${NX_FUZZ_JOBS:-4}" bash -c 'fuzz_compile_one "$1"' _
  for name in "${fuzz_names[@]}"; do
    objs=()
    for src in ${fuzz_target_sources[$name]}; do objs+=("$(fuzz_object "$src")"); done
    fuzz_clang -o "$out/$name" "${objs[@]}"
  done
}
