#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(
  # build
  cmake ninja-build g++ ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libunwind-dev libstb-dev
  # tests: display, texture and shader references
  xvfb xauth python3 python3-pil
  astcenc libnvtt-bin glslang-tools spirv-tools
  # benchmarks: astcenc's decoder as the speed reference
  libastcenc-dev
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
