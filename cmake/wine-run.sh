#!/bin/sh
# Runs a Windows program under Wine in the build tree's private prefix.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.wexil-ready" ]; then
    # Started outside the test fixture (by hand, or test discovery): make the
    # prefix now. The setup script serialises concurrent callers.
    "$(dirname "$0")/wine-setup.sh" "$prefix" </dev/null >/dev/null 2>&1 || {
        echo "wine-run.sh: cannot set up the Wine prefix $prefix" >&2
        exit 125
    }
fi
exec /usr/lib/wine/wine64 "$@"
