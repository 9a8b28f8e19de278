#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program (the launcher role).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
exec ./build/orbel-launcher "$@"
