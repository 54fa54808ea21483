#!/usr/bin/env bash
# The Linux launcher is static, so it starts in a root that holds nothing
# but itself: there it builds its cache and, since the glibc runtime it
# carries names a loader that root does not have, explains that instead of
# failing with a bare "not found".
#
#   chroot_glibc_hint.sh --launcher FILE --work DIR
# Exits 77 (skipped) when this machine cannot make mount namespaces.
set -euo pipefail

launcher="" work=""
while (($#)); do
  case "$1" in
    --launcher) launcher=$2 ;;
    --work) work=$2 ;;
    *) echo "chroot_glibc_hint.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
fail() { echo "FAIL: $*" >&2; exit 1; }

# Root may make namespaces directly; others through a user namespace.
ns=("$(command -v unshare)" --mount --pid --fork)
((EUID == 0)) || ns+=(--user --map-root-user)
if ! "${ns[@]}" true 2>/dev/null; then
  echo "SKIP: cannot create mount namespaces here (${ns[*]} failed)"
  exit 77
fi

interp=$(readelf -l "$launcher" 2>/dev/null | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
[[ -z "$interp" ]] || fail "the launcher names a program interpreter ($interp): it is not static"

rm -rf "$work"
mkdir -p "$work/root/proc" "$work/root/cache"
root=$(cd "$work/root" && pwd)
cp "$launcher" "$root/launcher"
chmod 0700 "$root/cache"

# /proc mounted inside the new root (the launcher reads its own path there),
# in a mount namespace of its own so nothing outlives the test.
code=0
env -i WEXIL_RUNTIME_CACHE_DIR=/cache \
  "${ns[@]}" --mount-proc="$root/proc" "$(command -v chroot)" "$root" /launcher status \
  >"$work/out" 2>"$work/err" </dev/null || code=$?

[[ "$code" == 1 ]] || fail "exit code $code, expected 1 (stderr: $(cat "$work/err"))"
[[ ! -s "$work/out" ]] || fail "unexpected output: $(cat "$work/out")"
runtime=$(cd "$root" && ls -d cache/runtime-v1/*/node 2>/dev/null | head -n 1)
[[ -n "$runtime" && -x "$root/$runtime" ]] || fail "no runtime entry was built in the root's cache: $(cd "$root" && find cache)"
ls "$root"/cache/bundle-v1/*/bundle.js >/dev/null 2>&1 || fail "no bundle entry was built in the root's cache"

expected="failed to start node: the embedded node runtime requires the ELF interpreter \"/lib64/ld-linux-x86-64.so.2\", which does not exist on this system -- this binary carries a glibc build of node, but this host does not provide that loader (it looks like a musl system, e.g. Alpine). The cached runtime itself is present (/$runtime); it is the loader that is missing. Rebuild this application with a target matching the host's C library"
[[ "$(cat "$work/err")" == "$expected" ]] || fail "stderr differs:
 got: $(cat "$work/err")
want: $expected"
[[ "$(cd "$root" && ls -A)" == $'cache\nlauncher\nproc' ]] || fail "the root holds more than expected: $(cd "$root" && ls -A)"
echo "chroot hint passed"
