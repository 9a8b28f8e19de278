#!/bin/sh
# Copies static library $1 to $2 with every symbol it defines prefixed by $3, so that it
# links beside another build of the same library.
set -e
syms="$2.syms"
nm -g --defined-only --format=posix "$1" | awk 'NF >= 2 && length($2) == 1 && $2 != "U" { print $1 " '"$3"'" $1 }' | sort -u > "$syms"
objcopy --redefine-syms="$syms" "$1" "$2"
