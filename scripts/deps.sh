#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(
  # build
  cmake ninja-build g++ ccache pkg-config git lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libunwind-dev libstb-dev
  # the in-game overlay: Dear ImGui 1.86 with its Vulkan backend
  libimgui-dev
  # the game window and the Vulkan loader
  libsdl2-dev libx11-dev libxext-dev libvulkan-dev libsdl2-ttf-dev libfontconfig-dev fonts-dejavu-core
  # the updater's downloads and its unpacker (bsdtar); OpenSSL's libcrypto as the tests'
  # digest and signature oracle
  libcurl4-openssl-dev libarchive-tools libssl-dev
  # the launcher's system folder and image pickers, and opening links and folders
  zenity xdg-utils
  # tests: display, windows looked up by title, texture and shader references
  xvfb xauth libxcb1-dev python3 python3-pil
  # fonts: subsetting the window fonts, and the font-map tests' independent reader
  python3-fonttools
  # tests: a CPU Vulkan device with validation, keys sent to the window
  mesa-vulkan-drivers vulkan-validationlayers xdotool zlib1g-dev
  astcenc libnvtt-bin glslang-tools spirv-tools
  # fuzz targets: clang with libFuzzer's runtime
  clang libclang-rt-14-dev
  # benchmarks: astcenc's decoder as the speed reference, a photograph to compress
  libastcenc-dev mate-backgrounds
)
# One query for all of them: one a package took 9 s on a loaded machine.
declare -A installed=()
while read -r name status; do
  [ "$status" != "install ok installed" ] || installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
