#!/bin/sh
# Interrupts sent from Linux to a Windows launcher running under Wine, where
# a SIGINT runs the console-control handler.
#   1. SIGINT to the launcher alone: the launcher must survive it (Wine's
#      default handling would end it with 0) and end with the child's code.
#   2. SIGINT to the whole process group, as a terminal's Ctrl-C would be:
#      the child gets it once, and the launcher ends with the child's code.
#      The launcher runs on a terminal (script(1)'s), so it has a console
#      as it would under a terminal's Ctrl-C; its child shares it.
# Usage: wine_interrupt.sh WINE-RUN PREFIX LAUNCHER RUNTIME-WINDOWS-PATH WORKDIR
set -u
wine_run=$1 prefix=$2 launcher=$3 runtime=$4 work=$5
mkdir -p "$work"
export WEXIL_TEST_RUNTIME="$runtime"

wait_for() {  # file text
    i=0
    while [ $i -lt 600 ]; do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
        i=$((i + 1))
    done
    echo "timed out waiting for '$2' in $1:" >&2
    cat "$1" >&2
    return 1
}

fail=0

out=$work/alone.out
: >"$out"
setsid "$wine_run" "$prefix" "$launcher" --quiet --out=ready --sleep=1500 --exit=7 </dev/null >"$out" 2>&1 &
pid=$!
wait_for "$out" ready || fail=1
kill -INT "$pid"
wait "$pid"
rc=$?
if [ "$rc" -ne 7 ]; then
    echo "SIGINT to the launcher alone: exit status $rc, want 7 (the child's)" >&2
    cat "$out" >&2
    fail=1
fi

out=$work/group.out
: >"$out"
inner=$work/group.sh
pgidfile=$work/group.pgid
rm -f "$pgidfile"
# The group to signal is the terminal's foreground group, led by the shell
# script(1) starts; whether that shell execs this one or forks it depends on
# which shell SHELL names, so the group id comes from /proc, not from $$.
cat >"$inner" <<EOF
read -r _ _ _ _ pgrp _ </proc/\$\$/stat
echo "\$pgrp" >'$pgidfile'
exec '$wine_run' '$prefix' '$launcher' --quiet --count-sigint=1 >'$out' 2>&1
EOF
# The command runs in the terminal's session and its foreground group.
script -qefc "sh '$inner'" /dev/null </dev/null >/dev/null 2>&1 &
spid=$!
wait_for "$out" ready || fail=1
kill -s INT -- "-$(cat "$pgidfile")"
wait "$spid"
rc=$?
if [ "$rc" -ne 41 ] || ! grep -q "interrupts 1" "$out"; then
    echo "SIGINT to the group: exit status $rc, want 41 (one interrupt seen by the child)" >&2
    cat "$out" >&2
    fail=1
fi
exit $fail
