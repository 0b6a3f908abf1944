#!/usr/bin/env bash
# wheel_test.sh: builds the wheel from a build tree, installs it into a fresh virtual
# environment, and runs wheel_installed.py with that environment's interpreter from an empty
# folder, without the source tree on the path; under Xvfb when the wheel carries the on-screen
# pad.
#
#   wheel_test.sh PYTHON LIBRARY COMPANION [FILE...]   (as build_wheel.sh takes them)
set -euo pipefail

python=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vlqx-wheel-XXXXXX")
trap 'rm -rf "$work"' EXIT

PYTHON=$python bash "$here/../build_wheel.sh" "$work/dist" "$@"
wheels=("$work"/dist/vlqx7310-*.whl)
[ ${#wheels[@]} -eq 1 ] || { echo "expected one wheel, got: ${wheels[*]}" >&2; exit 1; }
case $(basename "${wheels[0]}") in
  *-none-any.whl) echo "the wheel carries binaries but is tagged for any platform" >&2; exit 1 ;;
esac

"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-deps --no-cache-dir --disable-pip-version-check -q \
  "${wheels[0]}"

mkdir "$work/elsewhere"
cd "$work/elsewhere"
# With a display the on-screen pad is tried too; GTK without the accessibility bus and GL,
# which Xvfb does not need.
display=()
for f in "$@"; do
  if [ "$(basename "$f")" = velsig_pad_gtk.so ] && command -v xvfb-run >/dev/null; then
    display=(xvfb-run -a -s "-screen 0 1024x768x24")
    export GDK_BACKEND=x11 GTK_A11Y=none NO_AT_BRIDGE=1 GSK_RENDERER=cairo
    export VLQX_WHEEL_ON_SCREEN=1
  fi
done
# -I: neither PYTHONPATH, the user's site nor the script's folder; the package is the wheel's.
env -u VLQX7310_LIBRARY "${display[@]}" "$work/venv/bin/python" -I "$here/wheel_installed.py" \
  "$here/../README.md"
