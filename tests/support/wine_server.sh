#!/usr/bin/env bash
# wine_server.sh: the Wine server of one test run's prefix.
#
#   wine_server.sh start PREFIX   ends a server left by an earlier run, makes or updates the
#                                 prefix, and keeps a fresh server running for the whole run
#   wine_server.sh stop PREFIX    ends the server and whatever still runs in the prefix
# Started here with its output closed, the server holds no test's output open: a test whose
# first Wine program started the server would otherwise be waited for until the server ends.
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# A server of an earlier, killed run (or of another Wine version) would serve this one.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
if [ "$action" = start ]; then
  bash "$(dirname "$0")/../../cmake/wine-prefix.sh" --server "$WINEPREFIX"
fi
