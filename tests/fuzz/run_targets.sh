#!/usr/bin/env bash
# Runs every fuzz target: first over its committed corpus, then mutating for a
# fixed time. Fails if any target finds anything (crash, leak, timeout, memory).
#
#   tests/fuzz/run_targets.sh <directory of the built targets> <seconds each> <work directory> [target...]
#
# New inputs go to <work directory>/<target>, never into the committed corpus;
# a finding is saved there as crash-*, leak-*, timeout-* or oom-*.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$1" seconds="$2" work="$3"
shift 3
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target the build made (one load target per algorithm among them).
  for program in "$bin"/fuzz_*; do
    [ -x "$program" ] && [ -f "$program" ] && targets+=("$(basename "$program")")
  done
fi

failed=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  echo "== $target: corpus, then ${seconds} s"
  # One process, one job: the machine is shared.
  if "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/$target/" "$work/$target" "$here/corpus/$target" >"$work/$target.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$work/$target.log" | tr '\n' ' '
    echo
  else
    tail -40 "$work/$target.log"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}"
  exit 1
fi
