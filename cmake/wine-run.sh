#!/usr/bin/env bash
# Runs a Windows program under Wine with a quiet prefix kept in the build tree.
#   wine-run.sh [--arch=win32|win64] PROGRAM ARGS...
# The architecture (default win32) is the one a new prefix is made for: a 32-bit prefix for the
# 32-bit build, a 64-bit one (which runs both) for the 64-bit build. An existing prefix keeps its
# own. 64-bit programs need Wine's 64-bit loader.
# Exits with 125 when the program ended well but the prefix's server ended under it.
set -euo pipefail
arch=win32
case "${1:-}" in
  --arch=win32 | --arch=win64) arch=${1#--arch=}; shift ;;
esac
: "${WINEPREFIX:=${VLQX_WINEPREFIX:-$PWD/.wineprefix}}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || export WINEARCH="$arch"
unset DISPLAY
loader=wine
if [ "$arch" = win64 ]; then
  # Debian's wine script prefers the 32-bit loader when both are installed.
  loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
  export WINELOADER="$loader"
fi

# The running server of the prefix: the process holding the lock in the server's folder
# (Debian's Wine names that folder's parent in the prefix's file "wineserver").
server_pid() {
  local parent dir
  [ -d "$WINEPREFIX" ] || return 0
  parent=${TMPDIR:-/tmp}/$(cat "$WINEPREFIX/wineserver" 2>/dev/null) ||
    parent=/tmp/.wine-$(id -u)
  dir=$parent/server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")
  [ -f "$dir/lock" ] || return 0
  awk -v inode="$(stat -c %i "$dir/lock")" '$2 == "POSIX" && $6 ~ ":" inode "$" { print $5; exit }' \
    /proc/locks
}
server=$(server_pid)
if [ -z "$server" ] && [ -d "$WINEPREFIX" ]; then
  # The check below needs the server known before the program starts (with its output closed,
  # it holds no test's output open).
  wineserver </dev/null >/dev/null 2>&1 || true
  server=$(server_pid)
fi
[ -n "$server" ] && [ "$server" != 0 ] || exec "$loader" "$@"
# A program whose server ends under it (crashed, or ended by another) exits with code 0, which
# would pass for success: with the server gone that becomes a failure.
"$loader" "$@" <&0 &
program=$!
trap 'kill -TERM "$program" 2>/dev/null' TERM INT HUP
status=0
wait "$program" || status=$?
# A signal ends the wait, not the program.
while kill -0 "$program" 2>/dev/null; do
  status=0
  wait "$program" || status=$?
done
# An ended server may wait a while as a zombie for its parent.
serving() { ! grep -q '^[0-9]* ([^)]*) [ZX]' "/proc/$server/stat" 2>/dev/null && kill -0 "$server" 2>/dev/null; }
if [ "$status" = 0 ] && ! serving; then
  echo "wine-run.sh: the prefix's Wine server ended while $1 ran" >&2
  exit 125
fi
exit "$status"
