#!/usr/bin/env bash
# The npm package as a user gets it: scripts/npm-package's .tgz installed
# into an empty project by npm, with a PATH holding only node and npm,
# packs both targets; the Linux output runs directly, the Windows one under
# Wine. Needs both presets' trees (build/linux, build/windows) built and
# tested once (the Wine prefix and the Windows fake runtime).
#
#   tests/e2e/npm_package.sh [--work DIR]     (default build/npm/e2e)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$repo/build/npm/e2e
[[ "${1:-}" != --work ]] || work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

tgz=$("$repo/scripts/npm-package")
rm -rf "$work"
mkdir -p "$work/bin" "$work/project" "$work/home"
ln -s "$(command -v node)" "$work/bin/node"
ln -s "$(command -v npm)" "$work/bin/npm"
cp "$repo/tests/packer/fixtures/bundle.js" "$work/project/app.js"
cd "$work/project"
user_path=$work/bin
# npm's own cache and configuration stay the user's; the packer's cache of
# compressed runtimes goes to a fresh directory.
npm_env=(env "PATH=$user_path" "XDG_CACHE_HOME=$work/home/cache")

"${npm_env[@]}" npm init -y >/dev/null
"${npm_env[@]}" npm install --no-audit --no-fund --loglevel=error "$tgz" >/dev/null

# (The installed program itself: `npx` would start it through sh, which
# this PATH does not hold.)
# Linux: the fixture runtime prints its argument count and the first user
# argument, and ends with 7.
"${npm_env[@]}" node_modules/.bin/wexil pack --target linux-amd64 \
  --runtime "$repo/tests/packer/fixtures/runtime.bin" --bundle app.js --out app 2>"$work/pack-linux.err" ||
  fail "packing linux-amd64: $(cat "$work/pack-linux.err")"
code=0
out=$(env -i "WEXIL_RUNTIME_CACHE_DIR=$work/home/rt-linux" ./app hello) || code=$?
[[ "$code" == 7 && "$out" == "fake runtime 2 hello" ]] || fail "linux app: exit $code, output [$out]"

# Windows: the tests' fake runtime prints its arguments and ends as told.
fake=$repo/build/windows/tests/bin/fake_runtime.exe
[[ -f "$fake" ]] || fail "$fake is missing: build and test the windows preset first"
"${npm_env[@]}" node_modules/.bin/wexil pack --target windows-amd64 \
  --runtime "$fake" --bundle app.js --out app.exe 2>"$work/pack-windows.err" ||
  fail "packing windows-amd64: $(cat "$work/pack-windows.err")"
code=0
out=$(WEXIL_RUNTIME_CACHE_DIR="Z:$work/home/rt-windows" \
  "$repo/cmake/wine-run.sh" "$repo/build/windows/wine-prefix" ./app.exe --exit=5 </dev/null | tr -d '\r') || code=$?
[[ "$code" == 5 ]] || fail "windows app: exit $code, output [$out]"
grep -qx 'arg 2 "--exit=5"' <<<"$out" || fail "windows app: the user's argument is missing from [$out]"
echo "npm package passed"
