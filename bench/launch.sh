#!/usr/bin/env bash
# Launch time of a hello-world launcher on Linux with a real Node.js runtime:
# warm (verified cache in place) against running the same runtime on the
# bundle directly, interleaved in one run, and cold (empty cache each time).
# Prints medians; not part of the test suite.
#   bench/launch.sh [RUNS]        (default 15 warm/direct runs, 5 cold runs)
# WEXIL_BENCH_NODE_VERSION picks the runtime (default 22.23.3).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-15}
cold_runs=5
((runs >= 10)) || { echo "launch.sh: use at least 10 runs" >&2; exit 2; }
version=${WEXIL_BENCH_NODE_VERSION:-22.23.3}
work=$repo/build/bench-launch
mkdir -p "$work"

node=$("$repo/scripts/fetch-node" linux-amd64 "$version" "$work/node-dist")
printf 'console.log("hello");\n' >"$work/hello.mjs"
"$repo/scripts/package" --target linux-amd64 --runtime "$node" --bundle "$work/hello.mjs" \
  --out "$work/hello" 2>/dev/null

now_ns() { date +%s%N; }
# time_us CMD...: microseconds one run of CMD takes (its output discarded).
time_us() {
  local t0 t1
  t0=$(now_ns)
  "$@" >/dev/null 2>&1 || { echo "launch.sh: '$*' failed" >&2; exit 1; }
  t1=$(now_ns)
  echo $(((t1 - t0) / 1000))
}
# stats: median, min and max of microsecond figures on stdin, in ms.
stats() {
  sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %7.1f ms   min %7.1f   max %7.1f   (%d runs)\n", m / 1000, v[1] / 1000, v[NR] / 1000, NR }'
}

cache=$work/cache
export WEXIL_RUNTIME_CACHE_DIR=$cache
rm -rf "$cache"
"$work/hello" >/dev/null   # fills the cache; the warm runs start from here
: >"$work/direct.us"
: >"$work/warm.us"
for _ in $(seq "$runs"); do
  time_us "$node" "$work/hello.mjs" >>"$work/direct.us"
  time_us "$work/hello" >>"$work/warm.us"
done
: >"$work/cold.us"
for _ in $(seq "$cold_runs"); do
  rm -rf "$cache"
  time_us "$work/hello" >>"$work/cold.us"
done
rm -rf "$cache"

echo "Node.js $version: runtime $(($(stat -c %s "$node") / 1048576)) MiB, launcher $(($(stat -c %s "$work/hello") / 1048576)) MiB"
printf 'node hello.mjs, directly:     %s' "$(stats <"$work/direct.us")"; echo
printf 'launcher, warm cache:         %s' "$(stats <"$work/warm.us")"; echo
printf 'launcher, cold (empty cache): %s' "$(stats <"$work/cold.us")"; echo
