#!/usr/bin/env bash
# Makes or updates a Wine prefix and leaves it whole.
#   wine-prefix.sh [--server] PREFIX [RUNNER...]
# RUNNER runs wineboot in the prefix (by default `wine`; cmake/wine-run.sh --arch=win64 for a
# 64-bit prefix).
# --server first starts the prefix's server to run until it is stopped, with its output closed
# (a test whose first Wine program started the server would be waited for until it ends).
# On a loaded machine the first program of a new prefix once ended after 3 s with "could not
# load kernel32.dll". A prefix is whole when wineboot ended well and the system files are there;
# one that is not is made anew, three times at most.
set -uo pipefail
server=0
[ "${1:-}" = --server ] && { server=1; shift; }
prefix=${1:?usage: wine-prefix.sh [--server] PREFIX [RUNNER...]}
shift
runner=("$@")
[ ${#runner[@]} -gt 0 ] || runner=(wine)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

whole() {
  local system=$prefix/drive_c/windows
  [ -f "$prefix/.update-timestamp" ] && [ -f "$system/system32/kernel32.dll" ] &&
    { [ ! -d "$system/syswow64" ] || [ -f "$system/syswow64/kernel32.dll" ]; }
}

for try in 1 2 3; do
  # The server needs the prefix's folder; a runner that finds none chooses the prefix's kind.
  [ "$server" = 1 ] && { mkdir -p "$prefix"; wineserver -p </dev/null >/dev/null 2>&1; }
  status=0
  "${runner[@]}" wineboot -i </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" = 0 ] && whole && exit 0
  echo "wine-prefix.sh: $prefix not whole after wineboot (status $status, try $try)" >&2
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  rm -rf "$prefix"
done
exit 1
