#!/usr/bin/env bash
# Only platform/os/ includes operating-system headers: prints every other product file
# that does, and fails when there is one.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
pattern='#include <(sys/|pthread|dlfcn|unistd|fcntl|signal|SDL|X11/|curl/|sched|spawn|dirent|elf\.h|link\.h|poll|ucontext|execinfo|malloc\.h|libunwind|linux/|termios|semaphore|netinet/|arpa/|vulkan/vulkan_xlib|fontconfig/)'
if found=$(grep -rnE "$pattern" --include='*.cpp' --include='*.h' \
    runtime services nvn overlay launcher game vk tools platform | grep -v '^platform/os/'); then
  echo "operating-system headers outside platform/os/:"
  echo "$found"
  exit 1
fi
echo "operating-system headers: only in platform/os/"
