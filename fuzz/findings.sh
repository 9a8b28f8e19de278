# Sourced by fuzz/run.sh. fuzz_findings RUN_FOLDER: the files libFuzzer left in the run's
# crashes folder that are findings (a crash, a leak, undefined behaviour, a hang or
# running out of memory), one a line. A slow unit (over -report_slow_units, 10 s by
# default) is no finding: a loaded machine runs every unit slowly. fuzz_slow_units
# RUN_FOLDER: those, one a line.
fuzz_findings() {
  find "$1/crashes" -type f ! -name 'slow-unit-*' | sort
}
fuzz_slow_units() {
  find "$1/crashes" -type f -name 'slow-unit-*' | sort
}
