#!/usr/bin/env bash
# Builds and runs the benchmark (bench/) on both targets and prints one table per target:
# each export's latency against the product companion with the simulated pad beside the
# channel's own round trip, VLQX7310_Initial split at the companion's start, decoding against
# nlohmann's parse, idle CPU and wake-ups, resources after many requests and sessions, and the
# pen record's write and read against memcpy (peak memory: bench_pen --only, under time -v).
# It measures; it asserts nothing about speed (it fails only when a program cannot run to its
# end or a call fails).
#
#   scripts/bench.sh [--quick] [--target native|win32|all] [--calls N] [--requests N]
#                    [--sessions N] [--idle-seconds S] [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

targets="native win32"
build=1
calls=200 signings=20 requests=10000 sessions=1000 idle=10 warmup=100
floor=1000 starts=50 decode1=20 decode10=5
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) calls=3 signings=1 requests=20 sessions=3 idle=0.5 warmup=10
             floor=20 starts=2 decode1=1 decode10=1 ;;
    --target) shift; [ "$1" = all ] && targets="native win32" || targets="$1" ;;
    --calls) shift; calls=$1 ;;
    --requests) shift; requests=$1 ;;
    --sessions) shift; sessions=$1 ;;
    --idle-seconds) shift; idle=$1 ;;
    --no-build) build=0 ;;
    *) echo "usage: scripts/bench.sh [--quick] [--target native|win32|all] [--calls N]" \
            "[--requests N] [--sessions N] [--idle-seconds S] [--no-build]" >&2; exit 2 ;;
  esac
  shift
done
core_args="--floor $floor --starts $starts --decode-1mb $decode1 --decode-10mb $decode10"
host_args="--calls $calls --signings $signings --idle-seconds $idle --requests $requests"
host_args+=" --sessions $sessions --warmup $warmup"

# The presence probe sees every companion of the machine (natively) and the Wine services of
# other runs: each run gets a process namespace of its own where it can.
isolate() {
  if unshare -p -f --mount-proc true 2>/dev/null; then
    unshare -p -f --mount-proc bash -c "$1; true"
  else
    bash -c "$1"
  fi
}

run_native() {
  local dir=$root/build/native/bin/product
  isolate "cd '$dir' && ./bench_core $core_args && ./bench_host $host_args && ./bench_pen"
}

run_win32() {
  local dir=$root/build/win32/bin/product
  export WINEPREFIX=$root/build/win32/wineprefix
  [ -d "$WINEPREFIX" ] || bash cmake/wine-prefix.sh "$WINEPREFIX" cmake/wine-run.sh
  # The prefix's wineserver must start inside the namespace, where it is seen and measured.
  wineserver -w
  # wineboot first: the prefix's services come up before anything is timed.
  isolate "cd '$dir' && VLQX_WINEPREFIX='$WINEPREFIX' '$root/cmake/wine-run.sh' wineboot &&
           VLQX_WINEPREFIX='$WINEPREFIX' '$root/cmake/wine-run.sh' bench_core.exe $core_args &&
           VLQX_WINEPREFIX='$WINEPREFIX' '$root/cmake/wine-run.sh' bench_host.exe $host_args &&
           VLQX_WINEPREFIX='$WINEPREFIX' '$root/cmake/wine-run.sh' bench_pen.exe"
  wineserver -w
}

# Lays the "@bench" records of one target out as its table.
table() {
  tr -d '\r' | awk -v target="$1" '
    $1 != "@bench" { next }
    { $1 = ""; sub(/^ /, "") }
    $1 == "floor" { fmed = $4; fp99 = $5; flo = $0; next }
    $1 == "lat"   { lat[++nlat] = $0; next }
    $1 == "start" { st[$2] = $0; next }
    $1 == "sign"  { sign = $0; next }
    $1 == "decode" { dec[++ndec] = $0; next }
    $1 == "idle"  { idl[++nidl] = $0; next }
    $1 == "res"   { res[++nres] = $0; next }
    $1 == "pen"   { pen[++npen] = $0; next }
    $1 == "errors" { errors = $2; next }
    $1 == "error" { err[++nerr] = $0; next }
    function row(label, n, med, p99, ratio) {
      printf "  %-44s %7s %11.4f %11.4f %12s\n", label, n, med, p99, ratio
    }
    function check(what, value, met) {
      printf "    %-58s %-20s %s\n", what, value, met ? "met" : "MISSED"
    }
    function ratio(med) { return fmed > 0 ? sprintf("%.1f", med / fmed) : "-" }
    function field(line, i,   f) { split(line, f, " "); return f[i] }
    END {
      printf "\n=== %s\n", target
      printf "  %-44s %7s %11s %11s %12s\n", "Latency", "calls", "median ms", "p99 ms", "median/floor"
      if (flo != "") row("channel floor: Send round trip", field(flo, 3), fmed, fp99, "1.0")
      for (i = 1; i <= nlat; i++) {
        split(lat[i], f, " ")
        row(f[2] == "Initial(reopen)" ? "Initial right after UnInitial" : f[2], f[3], f[4], f[5], f[2] ~ /-to-/ ? "-" : ratio(f[4]))
        if (f[2] == "Initial") imed = f[4]
        else if (f[2] !~ /-to-/ && f[2] !~ /^Initial/) {
          if (f[4] > reqmed) { reqmed = f[4]; reqmedname = f[2] }
          if (f[5] > reqp99) { reqp99 = f[5]; reqp99name = f[2] }
        }
      }
      if (sign != "") { split(sign, f, " "); row(f[2], f[3], f[4], f[5], "-") }
      printf "\n  %-44s %7s %11s %11s\n", "VLQX7310_Initial split", "n", "median ms", "p99 ms"
      names["companion-window-notice"] = "companion started directly: to window notice"
      names["companion-start-code"] = "companion started directly: to start code"
      names["Initial-to-window-notice"] = "Initial: call to window notice (trace)"
      names["Initial-after-window-notice"] = "Initial: window notice to return"
      names["probe-walk"] = "presence probe, full walk (Initial does one)"
      names["paired-Initial"] = "Initial right after each direct start"
      names["paired-difference"] = "that Initial minus its direct start"
      split("companion-window-notice companion-start-code Initial-to-window-notice Initial-after-window-notice probe-walk paired-Initial paired-difference", order, " ")
      for (i = 1; i <= 7; i++) if (order[i] in st) {
        split(st[order[i]], f, " ")
        row(names[order[i]], f[3], f[4], f[5], "")
        med[order[i]] = f[4]
      }
      if (imed != "" && ("companion-start-code" in med))
        printf "  %-44s %7s %11.4f\n", "Initial minus the companion start (medians)", "", imed - med["companion-start-code"]
      printf "\n  %-26s %9s %5s %9s %11s %11s %7s %9s\n", "Decode + callback (median)", "units", "runs", "lib ms", "+payload ms", "parse+conv", "ratio", "+payload"
      for (i = 1; i <= ndec; i++) {
        split(dec[i], f, " ")
        r = f[7] > 0 ? f[5] / f[7] : 0
        printf "  %-26s %9s %5s %9.3f %11.3f %11.3f %7.2f %9.2f\n", "HandleSignResult " f[2], f[3], f[4], f[5], f[6], f[7], r, (f[7] > 0 ? f[6] / f[7] : 0)
        if (f[2] == "10MB") decode10 = r
      }
      printf "\n  %-44s %7s %11s %11s %11s\n", "Idle (per second)", "seconds", "CPU ms/s", "wake-ups/s", "OS CPU ms/s"
      for (i = 1; i <= nidl; i++) {
        split(idl[i], f, " ")
        printf "  %-44s %7s %11.4f %11.2f %11s\n", f[3] " (" (f[2] == "loaded" ? "library loaded, no session" : "session open") ")", f[4], f[5], f[6], f[7]
        if (f[3] != "wineserver") {
          if (f[5] > idlecpu) idlecpu = f[5]
          if (f[6] > idlewake) idlewake = f[6]
        }
      }
      printf "\n  %-44s %9s %9s %7s %8s %8s\n", "Resources of the host", "RSS KB", "dRSS KB", "fds", "handles", "threads"
      for (i = 1; i <= nres; i++) {
        split(res[i], f, " ")
        if (i == 1) base = f[3]
        printf "  %-44s %9s %9d %7s %8s %8s\n", f[2], f[3], f[3] - base, f[4], (f[5] < 0 ? "-" : f[5]), f[6]
        if (i == 1) { fd0 = f[4]; h0 = f[5]; t0 = f[6] }
        if (f[3] - base > growth) growth = f[3] - base
        if (f[4] != fd0 || f[5] != h0 || f[6] != t0) notflat = 1
      }
      if (npen > 0) {
        printf "\n  Pen record (bench_pen: X Y T F S; memcpy into a fresh block)\n"
        for (i = 1; i <= npen; i++) { sub(/^pen /, "", pen[i]); printf "    %s\n", pen[i] }
      }
      # The latency and idle targets, read off this table (a report, never a verdict of the run).
      native = target == "native"
      printf "\n  Targets (%s)\n", native ? "native" : "Wine"
      check("request median <= " (native ? "0.5" : "2") " ms (slowest: " reqmedname ")", sprintf("%.4f ms", reqmed), reqmed <= (native ? 0.5 : 2))
      if (native) {
        check("request p99 <= 2 ms (slowest: " reqp99name ")", sprintf("%.4f ms", reqp99), reqp99 <= 2)
        check("request median <= 10x floor", sprintf("%.1fx", fmed > 0 ? reqmed / fmed : 0), fmed > 0 && reqmed <= 10 * fmed)
        check("companion start (to start code) <= 5 ms", sprintf("%.4f ms", med["companion-start-code"]), med["companion-start-code"] <= 5)
      }
      # Paired where measured: the two starts of a pair are a moment apart, not minutes.
      slack = ("paired-difference" in med) ? med["paired-difference"] : imed - med["companion-start-code"]
      check("Initial - companion start <= " (native ? 2 : 5) " ms" (("paired-difference" in med) ? " (paired)" : ""), sprintf("%+.4f ms", slack), slack <= (native ? 2 : 5))
      check("idle <= 1 wake-up/s per process", sprintf("%.2f /s", idlewake), idlewake <= 1)
      check("idle <= 0.1 ms CPU/s per process", sprintf("%.4f ms/s", idlecpu), idlecpu <= 0.1)
      check("decode + callback 10 MB <= 1.2x parse+conv", sprintf("%.2fx", decode10), decode10 <= 1.2)
      check("RSS growth after warm-up <= 64 KB", sprintf("%d KB", growth), growth <= 64)
      check("descriptors, handles, threads flat", notflat ? "changed" : "flat", !notflat)
      for (i = 1; i <= nerr; i++) printf "  %s\n", err[i]
      printf "  call errors: %s\n", (errors == "" ? "none reported (did bench_host finish?)" : errors)
    }'
}

status=0
for target in $targets; do
  if [ "$build" = 1 ]; then
    cmake --preset "$target" > /dev/null
    cmake --build --preset "$target" -j 4 --target bench_host bench_core bench_pen companion > /dev/null
  fi
  log=$(mktemp)
  "run_$target" > "$log" 2>&1 || status=1
  # A run that did not finish, or whose calls failed, has rotted; slowness never fails it.
  grep -q '^@bench errors 0$' <(tr -d '\r' < "$log") || status=1
  table "$target" < "$log"
  rm -f "$log"
done
exit $status
