#!/usr/bin/env bash
# Runs a Windows test program under Wine with a quiet prefix kept in the build tree.
set -euo pipefail
: "${WINEPREFIX:=${VLQX_WINEPREFIX:-$PWD/.wineprefix}}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
exec wine "$@"
