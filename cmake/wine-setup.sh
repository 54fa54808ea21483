#!/bin/sh
# Creates the private Wine prefix (Windows 10) once and starts a wineserver
# that stays up for 60 s after its last client, so each test process costs
# tens of milliseconds instead of half a second.
# Usage: wine-setup.sh PREFIX   (run with all standard descriptors on
# /dev/null, so Wine's long-lived processes do not hold CTest's pipes)
set -eu
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The locale wine-run.sh gives every Wine process (see there).
export LC_ALL=C.UTF-8
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.wexil-ready" ]; then
    rm -rf "$prefix"
    # Wine's processes must not inherit the lock's descriptor: a wineserver
    # holding it would block every later caller until it exits.
    /usr/lib/wine/wine64 wineboot -i 9>&-
    /usr/lib/wine/wine64 winecfg /v win10 9>&-
    /usr/lib/wine/wineserver -w 9>&-
    touch "$prefix/.wexil-ready"
fi
exec 9>&-
# With a server already running this fails at once and there is nothing to
# warm; otherwise start Wine's services now, away from the caller's pipes.
if /usr/lib/wine/wineserver -p60; then
    /usr/lib/wine/wine64 cmd /c exit 0
fi
