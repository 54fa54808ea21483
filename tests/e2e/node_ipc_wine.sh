#!/usr/bin/env bash
# node_ipc.mjs under Wine: a Windows node.exe is the parent and passes the
# IPC pipe to the packed application through the C runtime's descriptor
# table, which the launcher forwards to the runtime. Node under Wine cannot
# write to a Linux pipe, so the output goes through files.
#
#   node_ipc_wine.sh WINE_RUN PREFIX NODE_EXE SCRIPT LAUNCHER WORK
set -euo pipefail
wine_run=$1 prefix=$2 node=$3 script=$4 launcher=$5 work=$6
native() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

rm -rf "$work"
mkdir -p "$work"
code=0
"$wine_run" "$prefix" "$node" "$(native "$(readlink -f "$script")")" "$(native "$(readlink -f "$launcher")")" \
  >"$work/out" 2>"$work/err" </dev/null || code=$?
cat "$work/out" "$work/err"
exit "$code"
