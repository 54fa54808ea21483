#!/usr/bin/env bash
# A launcher started where /proc is not mounted (a bare chroot or
# container) says that /proc is missing, not that its payload is damaged.
#
#   without_proc.sh LAUNCHER
# Exits 77 (skipped) when this machine cannot make mount namespaces.
set -euo pipefail
launcher=$(readlink -f "$1")

ns=("$(command -v unshare)" --mount --fork)
((EUID == 0)) || ns+=(--user --map-root-user)
if ! "${ns[@]}" true 2>/dev/null; then
  echo "SKIP: cannot create mount namespaces here (${ns[*]} failed)"
  exit 77
fi

# An empty file system over /proc, in a mount namespace of its own.
code=0
err=$("${ns[@]}" sh -c 'mount -t tmpfs none /proc && exec "$0"' "$launcher" 2>&1 </dev/null >/dev/null) || code=$?
expected="this launcher cannot read its own executable: open /proc/self/exe: No such file or directory; /proc is not mounted here"
[[ "$code" == 1 ]] || { echo "FAIL: exit code $code, expected 1 (stderr: $err)"; exit 1; }
[[ "$err" == "$expected" ]] || { echo "FAIL: stderr differs
 got: $err
want: $expected"; exit 1; }
echo "without /proc passed"
