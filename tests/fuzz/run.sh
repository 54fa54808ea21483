#!/bin/sh
# Runs one fuzz target for a bounded time over its committed seeds:
#   run.sh PROGRAM NAME SEEDS WORK SECONDS
# New inputs go to WORK/corpus (the seeds are never written); an input that
# crashes goes to WORK/crashes, and the message says what to do with it.
set -u
program=$1 name=$2 seeds=$3 work=$4 seconds=$5
rm -rf "$work"
mkdir -p "$work/corpus" "$work/crashes"
"$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/crashes/" "$work/corpus" "$seeds"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "fuzz: $name failed (exit $rc); the input that made it fail:" >&2
  ls "$work/crashes" | sed "s|^|  $work/crashes/|" >&2
  echo "fuzz: reproduce with: $program <file>; once fixed, add the file to tests/fuzz/corpus/$name/ (every input that ever crashed joins the corpus)" >&2
fi
exit "$rc"
