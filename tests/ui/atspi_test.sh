#!/usr/bin/env bash
# atspi_test.sh: the GTK pad's window read from outside over AT-SPI, on a private D-Bus session
# under Xvfb.
#
#   atspi_test.sh PRODUCT_DIR PYTHON
set -uo pipefail
if [ "${1:-}" != --inside ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$0" --inside "$@"
fi
shift
product=$1 python=$2
export GDK_BACKEND=x11 GSK_RENDERER=cairo
unset GTK_A11Y NO_AT_BRIDGE
rel=atspi-test-$$
mkdir -p "$product/$rel"
trap 'kill "$demo_pid" 2>/dev/null; rm -rf "$product/$rel"' EXIT
(cd "$product" && exec timeout -s KILL 120 ./demo --type 1 --out "$rel" --timeout 60 \
   --prompt "Please sign here") >"$product/$rel/demo.log" 2>&1 &
demo_pid=$!
"$python" "$(dirname "$0")/atspi_check.py" "Velsig signing pad"
status=$?
for wid in $(xdotool search --onlyvisible --name '^Velsig signing pad$'); do
  xdotool key --window "$wid" Escape 2>/dev/null
done
wait "$demo_pid"
grep -q '^demo: result 1 ' "$product/$rel/demo.log" || { echo "atspi_test: Escape did not cancel" >&2; status=1; }
exit $status
