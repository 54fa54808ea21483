#!/usr/bin/env bash
# Cache roots around the longest the system allows. The longest path the
# cache needs below its root is a file of an entry at a recovery name:
# "\runtime-v1\<key>.recovered-<16 hex>\node.exe" or
# "\bundle-v1\<key>.recovered-<16 hex>\bundle.js", 112 characters. A root
# that leaves exactly the limit for them starts the runtime; one character
# more stops the launcher with one line and exit code 1, having made nothing.
#   long_root.sh --launcher FILE --work DIR --limit N [--wine-run SCRIPT --wine-prefix DIR]
set -euo pipefail
launcher= work= limit= wine_run= wine_prefix=
while (($#)); do
  case $1 in
    --launcher) launcher=$2 ;;
    --work) work=$2 ;;
    --limit) limit=$2 ;;
    --wine-run) wine_run=$2 ;;
    --wine-prefix) wine_prefix=$2 ;;
  esac
  shift 2
done
below=112
rm -rf "$work"
mkdir -p "$work"

# The root as the launcher sees it: Wine maps /a/b to Z:\a\b.
native() { if [[ -n $wine_run ]]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi; }
# A root under $work/<tag> of exactly $2 characters (in the launcher's form),
# made of names of at most 200 characters.
root_of_length() {
  local root=$work/$1
  while (($(native "$root" | wc -c) < $2)); do
    local room=$(($2 - $(native "$root" | wc -c) - 1))
    ((room > 200)) && room=200
    ((room == 0)) && { root=${root}r; continue; }
    root=$root/$(printf 'r%.0s' $(seq "$room"))
  done
  printf '%s' "$root"
}
launch() { # ROOT: runs the launcher with that cache root
  local code=0
  if [[ -n $wine_run ]]; then
    WEXIL_RUNTIME_CACHE_DIR=$(native "$1") "$wine_run" "$wine_prefix" "$launcher" --quiet --exit=7 \
      </dev/null >"$work/out" 2>"$work/err" || code=$?
  else
    WEXIL_RUNTIME_CACHE_DIR=$1 "$launcher" --quiet --exit=7 </dev/null >"$work/out" 2>"$work/err" || code=$?
  fi
  echo "$code"
}

fails=0
fits=$(root_of_length fits $((limit - below)))
code=$(launch "$fits")
if [[ $code != 7 || -s $work/err ]]; then
  echo "FAIL: a root of $((limit - below)) characters: exit $code, stderr: $(cat "$work/err")"
  fails=$((fails + 1))
fi

long=$(root_of_length long $((limit - below + 1)))
code=$(launch "$long")
want="cache root $(native "$long") is too long: the cache would need paths of $((limit + 1)) characters below it, more than the $limit this system allows; set WEXIL_RUNTIME_CACHE_DIR to a shorter path"
if [[ $code != 1 || "$(cat "$work/err")" != "$want" ]]; then
  echo "FAIL: a root of $((limit - below + 1)) characters"
  echo "  want (exit 1): $want"
  echo "  got (exit $code): $(cat "$work/err")"
  fails=$((fails + 1))
fi
if [[ -e $work/long ]]; then
  echo "FAIL: the launcher made $work/long for a root it refused"
  fails=$((fails + 1))
fi
((fails == 0)) || exit 1
echo "long cache roots passed"
