#!/bin/sh
# Runs a Windows program under Wine in the build tree's private prefix.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine converts file names, arguments and the environment between Unix and
# Windows through the locale's character set: in the C locale every
# non-ASCII name and argument is lost. The tests need UTF-8, and English
# system messages, whatever the caller's locale.
export LC_ALL=C.UTF-8
# Make sure the prefix exists and a wineserver with Wine's services is up,
# started with all descriptors on /dev/null: the first Wine process of a
# prefix spawns long-lived services that would otherwise hold the caller's
# pipes (CTest then waits for them and every test takes seconds). Cheap when
# the server is already warm; the setup script serialises concurrent callers.
"$(dirname "$0")/wine-setup.sh" "$prefix" </dev/null >/dev/null 2>&1 || {
    echo "wine-run.sh: cannot set up the Wine prefix $prefix" >&2
    exit 125
}
exec /usr/lib/wine/wine64 "$@"
