#!/usr/bin/env bash
# The launch against its floors, on Linux, in one run: medians of
#   node run directly on the cached bundle, warm launch, cold launch,
#   SHA-256 of the cached runtime file, SHA-256 of the launcher's blobs,
#   zlib inflation of the runtime blob,
# then the two ratios and the launcher's private memory:
#   warm = (warm - direct) / max(sha runtime, sha blobs)
#   cold = (cold - direct) / (sha blobs + max(inflate, sha runtime) + sha runtime)
# and the warm check against its floor on the cores this script may use
# (nproc; pin them with taskset -c 0,1 / 0-3 / 0-7): every byte it reads
# hashed by OpenSSL, split evenly over those cores,
#   cores = (warm - direct) / sha split (bench_floors sha256-split of the
#           cached runtime and the blobs)
# with the goals of the piece check: at most 1.2x with 2 cores and 1.5x with
# 8, and an overhead of at most 56 ms with 2 cores, 25 ms with 8.
# Uses the sample agent launcher of a Linux build tree ("agent help" exits at
# once) and bench_floors from the same tree:
#   cmake --build --preset linux --target agent bench_floors
#   bench/ratios.sh [RUNS]     (default 31 runs of each, 11 cold: fewer let one
#                              slow disk flush or busy moment move a median)
# WEXIL_BENCH_BUILD names another build tree; WEXIL_BENCH_AGENT another of its
# sample launchers (agent-stripped: the runtime without its symbol table);
# WEXIL_BENCH_COLD_RUNS the number of cold runs. WEXIL_BENCH_BASELINE names a
# second launcher with the same payload (an older build, say), timed warm and
# cold in the same loops with a cache of its own, and given its own ratios.
# Not part of the test suite.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${WEXIL_BENCH_BUILD:-$repo/build/linux}
runs=${1:-31}
cold_runs=${WEXIL_BENCH_COLD_RUNS:-11}
launcher=$build/examples/launchers/${WEXIL_BENCH_AGENT:-agent}
floors=$build/bench/bench_floors
for f in "$launcher" "$floors"; do
  [[ -e $f ]] || { echo "ratios.sh: $f is missing (build the agent and bench_floors first)" >&2; exit 2; }
done
work=$build/bench-ratios
rm -rf "$work"
mkdir -p "$work"
# The three blobs as the launcher carries them, out of its payload, for the
# hashing and inflation floors.
blobs=$work/blobs
mkdir -p "$blobs"
node --input-type=module -e '
  import fs from "node:fs";
  const { readPacked } = await import(process.argv[1]);
  const p = readPacked("linux-amd64", fs.readFileSync(process.argv[2]));
  fs.writeFileSync(process.argv[3] + "/node.gz", p.runtime.gz);
  fs.writeFileSync(process.argv[3] + "/bundle.gz", p.bundle.gz);
  fs.writeFileSync(process.argv[3] + "/libs.gz", p.libraries.gz);
' "$repo/packages/wexil/test/support/payload-reader.js" "$launcher" "$blobs"
export WEXIL_RUNTIME_CACHE_DIR=$work/cache

baseline=${WEXIL_BENCH_BASELINE:-}
# Fill the caches once; the warm runs and the direct runs use their entries.
"$launcher" help >/dev/null
[[ -z $baseline ]] || WEXIL_RUNTIME_CACHE_DIR=$work/cache-base "$baseline" help >/dev/null
entry() { find "$WEXIL_RUNTIME_CACHE_DIR/$1" -mindepth 1 -maxdepth 1 -type d ! -name '*.*' | head -n1; }
runtime=$(entry runtime-v1)/node
bundle=$(entry bundle-v1)/bundle.js
[[ -x $runtime && -f $bundle ]] || { echo "ratios.sh: no cached entries under $WEXIL_RUNTIME_CACHE_DIR" >&2; exit 1; }

now_ns() { date +%s%N; }
# secs CMD...: seconds one run of CMD takes, output discarded.
secs() {
  local t0 t1
  t0=$(now_ns)
  "$@" >/dev/null 2>&1 || { echo "ratios.sh: '$*' failed" >&2; exit 1; }
  t1=$(now_ns)
  awk -v d=$((t1 - t0)) 'BEGIN { printf "%.6f\n", d / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.4f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# peak_anon CMD...: the most private (anonymous) memory, in KiB, seen in
# CMD's own process while it runs, sampled from /proc.
peak_anon() {
  "$@" >/dev/null 2>&1 &
  local pid=$! max=0 v
  while v=$(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) && [[ -n $v ]]; do
    ((v > max)) && max=$v
  done
  wait "$pid" || true
  echo "$max"
}

for k in direct warm sha_runtime sha_blobs sha_split inflate cold base_warm base_cold; do : >"$work/$k"; done
for _ in $(seq "$runs"); do
  secs "$runtime" "$bundle" help >>"$work/direct"
  secs "$launcher" help >>"$work/warm"
  [[ -z $baseline ]] || WEXIL_RUNTIME_CACHE_DIR=$work/cache-base secs "$baseline" help >>"$work/base_warm"
  "$floors" sha256 "$runtime" >>"$work/sha_runtime"
  "$floors" sha256 "$blobs/node.gz" "$blobs/bundle.gz" "$blobs/libs.gz" >>"$work/sha_blobs"
  "$floors" inflate "$blobs/node.gz" >>"$work/inflate"
  "$floors" sha256-split "$runtime" "$blobs/node.gz" "$blobs/bundle.gz" "$blobs/libs.gz" >>"$work/sha_split"
done
warm_anon=$(peak_anon "$launcher" help)
for _ in $(seq "$cold_runs"); do
  rm -rf "$WEXIL_RUNTIME_CACHE_DIR"
  secs "$launcher" help >>"$work/cold"
  if [[ -n $baseline ]]; then
    rm -rf "$work/cache-base"
    WEXIL_RUNTIME_CACHE_DIR=$work/cache-base secs "$baseline" help >>"$work/base_cold"
  fi
done
rm -rf "$WEXIL_RUNTIME_CACHE_DIR" "$work/cache-base"
cold_anon=$(peak_anon "$launcher" help)

direct=$(median <"$work/direct")
warm=$(median <"$work/warm")
cold=$(median <"$work/cold")
sha_runtime=$(median <"$work/sha_runtime")
sha_blobs=$(median <"$work/sha_blobs")
inflate=$(median <"$work/inflate")
sha_split=$(median <"$work/sha_split")

echo "runtime $(($(stat -c %s "$runtime") / 1048576)) MiB, blobs $(($(stat -c %s "$blobs/node.gz") / 1048576)) MiB, $runs runs ($cold_runs cold), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %8.4f s\n' "node run directly on the cached bundle" "$direct" "warm launch" "$warm" \
  "cold launch" "$cold" "SHA-256 of the cached runtime file" "$sha_runtime" \
  "SHA-256 of the launcher's blobs" "$sha_blobs" "zlib inflate of the runtime blob" "$inflate"
# ratios LABEL WARM COLD
ratios() {
  awk -v l="$1" -v w="$2" -v c="$3" -v d="$direct" -v r="$sha_runtime" -v b="$sha_blobs" -v i="$inflate" 'BEGIN {
    wf = (r > b) ? r : b
    cf = b + ((i > r) ? i : r) + r
    printf "%swarm: overhead %.4f s / floor %.4f s = %.2fx (goal <= 1.10)\n", l, w - d, wf, (w - d) / wf
    printf "%scold: overhead %.4f s / floor %.4f s = %.2fx (goal <= 1.20)\n", l, c - d, cf, (c - d) / cf
  }'
}
ratios "" "$warm" "$cold"
cores=$(nproc)
# cores_ratio LABEL WARM
cores_ratio() {
  awk -v l="$1" -v w="$2" -v d="$direct" -v f="$sha_split" -v n="$cores" 'BEGIN {
    printf "%swarm on %d cores: overhead %.1f ms / floor %.1f ms = %.2fx\n", l, n, (w - d) * 1e3, f * 1e3, (w - d) / f
  }'
}
cores_ratio "" "$warm"
if [[ -n $baseline ]]; then
  base_warm=$(median <"$work/base_warm")
  base_cold=$(median <"$work/base_cold")
  printf '%-44s %8.4f s\n' "baseline warm launch" "$base_warm" "baseline cold launch" "$base_cold"
  ratios "baseline " "$base_warm" "$base_cold"
  cores_ratio "baseline " "$base_warm"
  awk -v w="$warm" -v b="$base_warm" -v d="$direct" 'BEGIN {
    printf "warm overhead against the baseline'"'"'s: %.2fx\n", (w - d) / (b - d) }'
fi
echo "launcher private memory (peak RssAnon sampled): warm ${warm_anon} KiB, cold ${cold_anon} KiB"
