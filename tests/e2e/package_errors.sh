#!/usr/bin/env bash
# scripts/package rejects bad input with one clear line and exit code 2,
# before it builds anything.
#   package_errors.sh --repo DIR --work DIR
set -euo pipefail
repo=$2 work=$4
rm -rf "$work"
mkdir -p "$work/libs"
printf 'console.log(1)\n' >"$work/app.mjs"
printf 'MZ fake windows program' >"$work/node.exe"
printf '\177ELF fake linux program' >"$work/node"

fails=0
check() { # EXPECTED-MESSAGE ARGS...
  local want=$1 code=0
  shift
  "$repo/scripts/package" "$@" >"$work/out" 2>"$work/err" </dev/null || code=$?
  if [[ "$code" != 2 || "$(cat "$work/err")" != "$want" || -s "$work/out" ]]; then
    echo "FAIL: package $*"
    echo "  want (exit 2): $want"
    echo "  got (exit $code): $(cat "$work/err")"
    fails=$((fails + 1))
  fi
}

b=$work/app.mjs o=$work/app
check "package: --target is required (linux-amd64, linux-arm64 or windows-amd64)" --runtime "$work/node" --bundle "$b" --out "$o"
check "package: unknown target 'darwin-arm64' (expected linux-amd64, linux-arm64 or windows-amd64)" --target darwin-arm64 --runtime "$work/node" --bundle "$b" --out "$o"
check "package: give either --runtime or --node-version, not both" --target linux-amd64 --runtime "$work/node" --node-version 22.23.3 --bundle "$b" --out "$o"
check "package: --runtime FILE or --node-version VERSION is required" --target linux-amd64 --bundle "$b" --out "$o"
check "package: --bundle is required" --target linux-amd64 --runtime "$work/node" --out "$o"
check "package: --out is required" --target linux-amd64 --runtime "$work/node" --bundle "$b"
check "package: bundle '$work/missing.js' is not a file" --target linux-amd64 --runtime "$work/node" --bundle "$work/missing.js" --out "$o"
check "package: libraries directory '$work/app.mjs' is not a directory" --target linux-amd64 --runtime "$work/node" --bundle "$b" --libs-dir "$work/app.mjs" --out "$o"
check "package: the directory of --out '$work/nowhere/app' does not exist" --target linux-amd64 --runtime "$work/node" --bundle "$b" --out "$work/nowhere/app"
check "package: --out '$work/libs' is a directory" --target linux-amd64 --runtime "$work/node" --bundle "$b" --out "$work/libs"
check "package: invalid --node-version '22' (expected a full version such as 22.23.3)" --target linux-amd64 --node-version 22 --bundle "$b" --out "$o" --build-dir "$work/build"
check "package: runtime '$work/missing' is not a file" --target linux-amd64 --runtime "$work/missing" --bundle "$b" --out "$o" --build-dir "$work/build"
check "package: runtime '$work/node.exe' is not a Linux executable (ELF), as target linux-amd64 needs" --target linux-amd64 --runtime "$work/node.exe" --bundle "$b" --out "$o" --build-dir "$work/build"
check "package: runtime '$work/node' is not a Windows executable (PE), as target windows-amd64 needs" --target=windows-amd64 --runtime="$work/node" --bundle "$b" --out "$o" --build-dir "$work/build"
check "package: unknown argument 'extra' (see --help)" --target linux-amd64 extra
check "package: --out needs a value" --target linux-amd64 --out

[[ ! -e "$o" ]] || { echo "FAIL: a launcher was written despite the errors"; fails=$((fails + 1)); }
((fails == 0)) || exit 1
echo "package input errors passed"
