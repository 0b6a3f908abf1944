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
# Its tag is the one its ELF files allow, and each library they need is allowed or inside; the
# checker refuses a wheel tagged as a plain linux one, and one whose file needs GTK.
"$python" "$here/../manylinux.py" check "${wheels[0]}"
wrong=$work/wrong
mkdir "$wrong"
cp "${wheels[0]}" "$wrong/$(basename "${wheels[0]}" | sed 's/manylinux_[0-9]*_[0-9]*_/linux_/')"
if out=$("$python" "$here/../manylinux.py" check "$wrong"/*.whl 2>&1); then
  echo "the checker took a wheel tagged linux_*: $out" >&2; exit 1
fi
grep -q "allow manylinux_" <<<"$out" || { echo "no tag named: $out" >&2; exit 1; }
rm "$wrong"/*.whl
# VLQX_WHEEL_GTK_MODULE: the on-screen pad module, which needs GTK.
if [ -n "${VLQX_WHEEL_GTK_MODULE:-}" ]; then
  cp "${wheels[0]}" "$wrong/"
  "$python" - "$wrong"/vlqx7310-*.whl "$VLQX_WHEEL_GTK_MODULE" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as wheel:
    wheel.write(sys.argv[2], "vlqx7310/_native/Wrapper/velsig_pad_gtk.so")
PY
  if out=$("$python" "$here/../manylinux.py" check "$wrong"/vlqx7310-*.whl 2>&1); then
    echo "the checker took a wheel whose file needs GTK: $out" >&2; exit 1
  fi
  grep -q "needs libgtk-4.so.1, which the policy does not allow" <<<"$out" ||
    { echo "GTK not named: $out" >&2; exit 1; }
fi
# Without the native parts no wheel is built, and the refusal says how to build one.
mkdir "$work/plain"
cp -r "$here/../pyproject.toml" "$here/../setup.py" "$here/../README.md" "$here/../vlqx7310" \
  "$work/plain/"
if out=$("$python" -m pip wheel --no-build-isolation --no-deps --no-index --no-cache-dir \
           --disable-pip-version-check -w "$work/plain/dist" "$work/plain" 2>&1); then
  echo "a wheel without the native library was built: $(ls "$work/plain/dist")" >&2; exit 1
fi
grep -q "target python_wheel" <<<"$out" || { echo "the refusal does not say how: $out" >&2; exit 1; }
echo "wheel test: the tag $(basename "${wheels[0]}") is the one its files allow"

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
