#!/usr/bin/env bash
# Runs a Windows program under Wine with a quiet prefix kept in the build tree.
#   wine-run.sh [--arch=win32|win64] PROGRAM ARGS...
# The architecture (default win32) is the one a new prefix is made for: a 32-bit prefix for the
# 32-bit build, a 64-bit one (which runs both) for the 64-bit build. An existing prefix keeps its
# own. 64-bit programs need Wine's 64-bit loader.
set -euo pipefail
arch=win32
case "${1:-}" in
  --arch=win32 | --arch=win64) arch=${1#--arch=}; shift ;;
esac
: "${WINEPREFIX:=${VLQX_WINEPREFIX:-$PWD/.wineprefix}}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || export WINEARCH="$arch"
unset DISPLAY
if [ "$arch" = win64 ]; then
  # Debian's wine script prefers the 32-bit loader when both are installed.
  loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
  export WINELOADER="$loader"
  exec "$loader" "$@"
fi
exec wine "$@"
