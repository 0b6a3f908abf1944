#!/usr/bin/env bash
# wine_server.sh: the Wine servers of one test run's prefixes.
#
#   wine_server.sh start PREFIX [LANES [RUNNER...]]
#                                         ends servers left by an earlier run, makes or updates
#                                         the prefix (with RUNNER, as cmake/wine-prefix.sh),
#                                         makes LANES copies of it (PREFIX-lane0 ...) and keeps a
#                                         fresh server running in each for the run
#   wine_server.sh stop PREFIX            ends the servers and whatever still runs in them
# The presence probe sees every process of its prefix: the tests that start companions each take
# a lane of their own (tests/support/wine_lane.sh), so they run side by side.
# Started here with its output closed, a server holds no test's output open: a test whose first
# Wine program started the server would otherwise be waited for until the server ends.
set -euo pipefail
action=$1
base=$2
lanes=${3:-0}
runner=("${@:4}")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

# A server of an earlier, killed run (or of another Wine version) would serve this one.
end_server() {
  WINEPREFIX=$1 wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$1 wineserver -w >/dev/null 2>&1 || true
}

for lane in "$base"-lane*; do
  [ -d "$lane" ] || continue
  end_server "$lane"
  [ "$action" = start ] && rm -rf "$lane"
done
end_server "$base"
[ "$action" = start ] || exit 0

prefix_script=$(dirname "$0")/../../cmake/wine-prefix.sh
if [ "$lanes" -gt 0 ]; then
  # The lanes are copied from a prefix whose server has ended, so its registry is on disk.
  WINEPREFIX=$base bash "$prefix_script" "$base" "${runner[@]}"
  WINEPREFIX=$base wineserver -w >/dev/null 2>&1 || true
  for ((i = 0; i < lanes; i++)); do
    lane=$base-lane$i
    # The program images are shared; every file a program or the server may write is a copy.
    cp -al "$base" "$lane"
    find "$lane" -regextype posix-extended -type f ! \
      -iregex '.*\.(dll|exe|nls|drv|sys|vxd|ocx|cpl|acm|tlb|ds|com|ax|msstyles|mod|icm)' \
      -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' sh {} +
  done
fi
# Each server and the prefix's own processes (started by wineboot) with their output closed.
pids=()
for prefix in "$base" "$base"-lane*; do
  # The base prefix is made here when a clean tree has none; a lane exists only once copied.
  [ "$prefix" = "$base" ] || [ -d "$prefix" ] || continue
  bash "$prefix_script" --server "$prefix" "${runner[@]}" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit "$status"
