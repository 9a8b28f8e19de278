#!/usr/bin/env bash
# Writes tests/costs/<lane>.txt from the times CTest kept of a whole run of scripts/test.sh
# (in this checkout, or in the one given): each entry of at least the given seconds (5 by
# default) with its time, the longest first. test.sh gives these times to a build that
# has none of its own yet, so a fresh clone's lanes start their longest entries first
# rather than in the order the entries were declared, which left the longest running
# alone at a lane's end.
set -euo pipefail
cd "$(dirname "$0")/.."
from=${1:-.}
min=${2:-5}
mkdir -p tests/costs
for lane in plain:build asan:build-asan tsan:build-tsan; do
  name=${lane%%:*}
  data=$from/${lane#*:}/Testing/Temporary/CTestCostData.txt
  [ -f "$data" ] || { echo "test_costs.sh: no CTest times in $data" >&2; exit 1; }
  {
    echo "# Made by scripts/test_costs.sh: seconds of the $name lane's entries of at least $min s."
    awk -v min="$min" '$0 == "---" { exit } NF == 3 && $3 >= min { printf "%s %.0f\n", $1, $3 }' "$data" |
      sort -k2,2nr -k1,1
  } > "tests/costs/$name.txt"
done
