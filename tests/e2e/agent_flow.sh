#!/usr/bin/env bash
# End to end: the sample agent compiled into a launcher with a real Node.js
# runtime, against the sample server on loopback: setup, whoami, start,
# status with heartbeats arriving, stop. Checks that the daemon "start"
# leaves behind is itself a launcher process running the runtime from the
# launcher's cache, that starting it reused the verified cache (no new
# entries, no warning) and that "stop" ends it, launcher included.
#
#   agent_flow.sh --launcher FILE --node FILE --examples DIR --work DIR
#                 [--wine-run SCRIPT --wine-prefix DIR]
# With --wine-run the launcher is a Windows program run under Wine.
set -euo pipefail

launcher="" node="" examples="" work="" wine_run="" prefix=""
while (($#)); do
  case "$1" in
    --launcher) launcher=$2 ;;
    --node) node=$2 ;;
    --examples) examples=$2 ;;
    --work) work=$2 ;;
    --wine-run) wine_run=$2 ;;
    --wine-prefix) prefix=$2 ;;
    *) echo "agent_flow.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

rm -rf "$work"
mkdir -p "$work/cache" "$work/home"
work=$(cd "$work" && pwd)
launcher=$(readlink -f "$launcher")

if [[ -n "$wine_run" ]]; then
  # Windows programs see build-machine paths as Z:\...
  native() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
  run_launcher() { "$wine_run" "$prefix" "$launcher" "$@"; }
else
  native() { printf '%s' "$1"; }
  run_launcher() { "$launcher" "$@"; }
fi

secret=e2e-$RANDOM$RANDOM$RANDOM
export WEXIL_RUNTIME_CACHE_DIR WEXIL_AGENT_HOME WEXIL_AGENT_INTERVAL_MS=200
WEXIL_RUNTIME_CACHE_DIR=$(native "$work/cache")
WEXIL_AGENT_HOME=$(native "$work/home")
unset WEXIL_EXECUTABLE WEXIL_AGENT_ENROLL_SECRET WEXIL_AGENT_SERVER

server_pid=""
cleanup() {
  local rc=$?
  trap - EXIT
  # A daemon left by a failed run: ask it to stop, then make sure.
  if [[ -f "$work/home/daemon.json" ]]; then
    run_launcher stop >/dev/null 2>&1 </dev/null || true
    if [[ -z "$wine_run" ]]; then
      for pid in $(field pid 2>/dev/null) $(field ppid 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    fi
  fi
  [[ -z "$server_pid" ]] || kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if ((rc != 0)); then
    for f in out err home/agent.log server.out; do
      [[ -f "$work/$f" ]] && { echo "== $f"; cat "$work/$f"; }
    done
  fi
  exit $rc
}
trap cleanup EXIT

# agent ARGS...: runs the launcher with its output in files (Node under Wine
# cannot write to a Linux pipe); sets $out, $err and $code.
agent() {
  code=0
  run_launcher "$@" >"$work/out" 2>"$work/err" </dev/null || code=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  cat "$work/out" "$work/err" >>"$work/all-output"
}
expect() { # CODE PATTERN: exit code and a regular expression for stdout
  [[ "$code" == "$1" ]] || fail "exit code $code, expected $1 (stdout: $out; stderr: $err)"
  [[ "$out" =~ $2 ]] || fail "stdout does not match /$2/: $out (stderr: $err)"
}
# The program a process runs, resolved: its executable, or for a program of
# another processor that qemu-user runs through binfmt_misc, the file the
# kernel handed to qemu (its second argument).
program_of() {
  local exe
  exe=$(readlink -f "/proc/$1/exe")
  if [[ $exe == */qemu-*-static ]]; then
    exe=$(tr '\0' '\n' <"/proc/$1/cmdline" | sed -n 2p)
    exe=$(readlink -f "$exe")
  fi
  echo "$exe"
}
# A process that has ended but is not yet reaped counts as gone.
alive() { [[ -e "/proc/$1" && "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ]]; }
# Wine shows a running Windows process with its program's Windows path as
# its command line; the daemon's launcher is started without arguments.
# Read /proc directly: minimal systems have no ps.
launcher_running() {
  local want f
  want=$(native "$launcher")
  for f in /proc/[0-9]*/cmdline; do
    [[ "$(tr -d '\0' 2>/dev/null <"$f")" == "$want" ]] && return 0
  done
  return 1
}
field() { "$node" -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(r[process.argv[2]] ?? "")' "$work/home/daemon.json" "$1"; }
cache_listing() { (cd "$work/cache" && find . | LC_ALL=C sort); }
heartbeats() {
  WEXIL_SERVER_ENROLL_SECRET=$secret "$node" "$examples/server/machines.js" "$url" |
    awk '{ sub("heartbeats=", "", $3); n += $3 } END { print n + 0 }'
}

step "server on loopback"
WEXIL_SERVER_ENROLL_SECRET=$secret WEXIL_SERVER_USER=e2e-operator \
  "$node" "$examples/server/server.js" --port 0 >"$work/server.out" 2>&1 </dev/null &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/server.out" && break
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$work/server.out")
[[ "$url" == http://127.0.0.1:* ]] || fail "the server did not start"

step "setup without a secret reports what is missing"
agent setup --server "$url"
expect 1 'missing  enrolment secret'
[[ "$err" == "agent: 1 prerequisite(s) missing; nothing was registered or installed" ]] || fail "stderr: $err"

step "setup"
WEXIL_AGENT_ENROLL_SECRET=$secret agent setup --server "$url"
expect 0 "registered .* as machine m-[0-9a-f]+ for e2e-operator"
[[ -z "$err" ]] || fail "setup wrote to stderr: $err"
ls "$work"/cache/runtime-v1/*/node* "$work"/cache/bundle-v1/*/bundle.js >/dev/null 2>&1 ||
  fail "the launcher built no runtime and bundle entries under $work/cache: $(cache_listing)"
before=$(cache_listing)

step "whoami"
agent whoami
expect 0 '^e2e-operator'

step "start"
agent start
expect 0 '^started \(pid [0-9]+\)'
pid=$(field pid) ppid=$(field ppid) executable=$(field executable) runtime=$(field runtime)
[[ "$out" == "started (pid $pid);"* ]] || fail "start named another pid than the record ($pid): $out"
[[ "$executable" == "$(native "$launcher")" ]] || fail "the daemon was not started through the launcher: WEXIL_EXECUTABLE=$executable"
[[ "$runtime" == "$(native "$work/cache")"* ]] || fail "the daemon's runtime $runtime is not the launcher's cached one"
if [[ -z "$wine_run" ]]; then
  [[ "$(program_of "$ppid")" == "$(readlink -f "$launcher")" ]] ||
    fail "the daemon's parent (pid $ppid) is not the launcher: $(program_of "$ppid")"
  [[ "$(program_of "$pid")" == "$(readlink -f "$runtime")" ]] ||
    fail "the daemon (pid $pid) does not run the cached runtime"
else
  launcher_running || fail "no launcher process runs the daemon"
fi
[[ "$(cache_listing)" == "$before" ]] || fail "starting the daemon changed the cache: $(diff <(echo "$before") <(cache_listing))"

step "heartbeats arrive at the server"
for _ in $(seq 300); do
  (($(heartbeats) >= 3)) && break
  sleep 0.1
done
(($(heartbeats) >= 3)) || fail "fewer than 3 heartbeats reached the server"

step "status"
agent status
expect 0 "^running \(pid $pid, [0-9]+ heartbeat\(s\) sent"

step "stop"
agent stop
expect 0 "^stopped \(pid $pid\)$"
[[ ! -e "$work/home/daemon.json" ]] || fail "the daemon's record is still there after stop"
grep -q 'daemon stopped: stop requested' "$work/home/agent.log" || fail "the daemon did not log a clean stop"
if [[ -z "$wine_run" ]]; then
  for _ in $(seq 100); do
    alive "$ppid" || break
    sleep 0.1
  done
  ! alive "$ppid" || fail "the daemon's launcher (pid $ppid) still runs after stop"
else
  for _ in $(seq 100); do
    launcher_running || break
    sleep 0.1
  done
  ! launcher_running || fail "the daemon's launcher still runs after stop"
fi
agent status
expect 3 '^not running$'

if [[ -z "$wine_run" ]]; then
  step "the foreground daemon stops cleanly on SIGTERM to its launcher"
  "$launcher" >"$work/foreground.out" 2>&1 </dev/null &
  fg=$!
  for _ in $(seq 300); do
    [[ -f "$work/home/daemon.json" ]] && grep -q 'daemon running' "$work/foreground.out" && break
    sleep 0.1
  done
  [[ "$(field ppid)" == "$fg" ]] || fail "the foreground daemon is not the launcher's child"
  kill -TERM "$fg"
  code=0
  wait "$fg" || code=$?
  ((code == 0)) || fail "the launcher ended with $code after SIGTERM: $(cat "$work/foreground.out")"
  grep -q 'daemon stopped: received SIGTERM' "$work/foreground.out" || fail "the daemon did not stop on SIGTERM: $(cat "$work/foreground.out")"
  [[ ! -e "$work/home/daemon.json" ]] || fail "the record is still there after SIGTERM"
  cat "$work/foreground.out" >>"$work/all-output"
fi

step "the launcher reused its cache and said nothing of its own"
[[ "$(cache_listing)" == "$before" ]] || fail "the cache changed: $(diff <(echo "$before") <(cache_listing))"
if grep -i 'warning' "$work/home/agent.log" "$work/all-output"; then fail "the daemon's launcher wrote a warning"; fi
token=$("$node" -p 'JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).token' "$work/home/credentials.json")
[[ -n "$token" ]] || fail "no token was saved"
if grep -qF -- "$token" "$work/all-output" "$work/home/agent.log"; then fail "the token was printed or logged"; fi
echo "agent flow passed"
