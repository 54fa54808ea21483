#!/usr/bin/env bash
# A packed Windows launcher signed with Authenticode (osslsigncode, a
# throwaway self-signed certificate) verifies, still runs, and the signature
# covers the payload: one byte changed in it and verification fails.
#
#   signed_windows.sh --launcher FILE --work DIR --wine-run SCRIPT --wine-prefix DIR
# (FILE: a launcher packed around the tests' fake runtime.)
set -euo pipefail
while (($#)); do
  case "$1" in
    --launcher) launcher=$2 ;;
    --work) work=$2 ;;
    --wine-run) wine_run=$2 ;;
    --wine-prefix) prefix=$2 ;;
    *) echo "signed_windows.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/cache"
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=wexil throwaway test certificate" 2>/dev/null
osslsigncode sign -certs cert.pem -key key.pem -n "wexil test" -in "$launcher" -out signed.exe >sign.log 2>&1 ||
  fail "signing: $(cat sign.log)"
osslsigncode verify -CAfile cert.pem -in signed.exe >verify.log 2>&1 || fail "the signed launcher does not verify: $(cat verify.log)"

code=0
out=$(WEXIL_RUNTIME_CACHE_DIR="Z:$work/cache" "$wine_run" "$prefix" ./signed.exe --exit=3 </dev/null | tr -d '\r') || code=$?
[[ "$code" == 3 ]] || fail "the signed launcher ended with $code, output [$out]"
grep -qx 'arg 4 "--exit=3"' <<<"$out" || fail "the user's argument is missing from [$out]"

# One byte of the payload's table (just after its 32-byte header) changed.
at=$(grep -obUa WEXILPAY signed.exe | head -n 1 | cut -d: -f1)
[[ -n "$at" ]] || fail "no payload found in the signed launcher"
cp signed.exe changed.exe
byte=$(od -An -tu1 -j $((at + 40)) -N1 changed.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte ^ 1) & 255)))" | dd of=changed.exe bs=1 seek=$((at + 40)) conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile cert.pem -in changed.exe >changed.log 2>&1; then
  fail "a launcher with a changed payload still verifies"
fi
echo "signed launcher passed"
