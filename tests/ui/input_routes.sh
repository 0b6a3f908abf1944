#!/bin/bash
# What each mouse input route delivers under Wine for the UI test's fast drag (301 positions
# with xdotool, as fast as it sends them), RUNS times:
#   xvfb-run -a -s "-screen 0 1024x768x24" bash input_routes.sh PROBE_EXE [RUNS] [BUSY_MS]
# PROBE_EXE is the build's bin/input_routes_probe.exe; BUSY_MS the time it spends on each move,
# as the pad spends it drawing. Prints the probe's line per run, then min/median/max per route.
# A measurement, not a test: it asserts nothing. Uses the prefix $WINEPREFIX, else a new one.
set -u
probe=${1:?the probe}
runs=${2:-5}
busy=${3:-0}
export WINEPREFIX=${WINEPREFIX:-$(mktemp -d)/prefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
lines=()
for r in $(seq "$runs"); do
  out=$(mktemp)
  wine "$probe" "$busy" >"$out" 2>/dev/null &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^input route probe$' | head -1)
  sleep 1
  moves=(mousemove --window "$wid" 20 100 mousedown 1)
  for i in $(seq 300); do moves+=(mousemove --window "$wid" $((20 + i)) $((80 + i % 40))); done
  xdotool "${moves[@]}" mouseup 1
  wait "$pid"
  line=$(tr -d '\r' <"$out")
  rm -f "$out"
  echo "$line"
  lines+=("$line")
done
wineserver -k 2>/dev/null
for route in moves history rawPositions; do
  printf '%s\n' "${lines[@]}" | sed -n "s/.*\\b$route=\\([0-9]*\\).*/\\1/p" | sort -n |
    awk -v r="$route" '{v[NR] = $1} END { if (NR) printf "%s: min %d median %d max %d (%d runs)\n",
      r, v[1], v[int((NR + 1) / 2)], v[NR], NR }'
done
