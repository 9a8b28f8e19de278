#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program (the launcher role).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
# Without a data folder of its own, the program runs the demo game the build wrote.
exec env NX_DATA_ROOT="${NX_DATA_ROOT:-$PWD/build/demo/data}" ./build/orbel-launcher "$@"
