#!/usr/bin/env bash
# build_wheel.sh: the vlqx7310 wheel with the native library and the companion inside, built
# offline from a build tree.
#
#   build_wheel.sh OUT_DIR LIBRARY COMPANION [FILE...]
# LIBRARY lands in the package as its own file name (give the versioned one: libvlqx7310.so.1,
# VLQX7310.dll), COMPANION and each FILE (what the companion loads beside itself) in its
# Wrapper/. PYTHON names the interpreter (python3), STRIP the strip program (strip; empty: none).
set -euo pipefail

[ $# -ge 3 ] || { echo "usage: $0 OUT_DIR LIBRARY COMPANION [FILE...]" >&2; exit 2; }
out=$1 library=$2 companion=$3
shift 3
python=${PYTHON:-python3}
strip=${STRIP-strip}
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp -r "$here/pyproject.toml" "$here/setup.py" "$here/README.md" "$here/vlqx7310" "$stage/"
find "$stage" -name __pycache__ -prune -exec rm -rf {} +
native=$stage/vlqx7310/_native
mkdir -p "$native/Wrapper"
cp -L "$library" "$native/"
cp -L "$companion" "$@" "$native/Wrapper/"
if [ -n "$strip" ]; then
  # Symbols are a tenth of the library's size; nothing loads them.
  "$strip" --strip-unneeded "$native/$(basename "$library")"
  for f in "$companion" "$@"; do "$strip" --strip-unneeded "$native/Wrapper/$(basename "$f")"; done
fi
(cd "$stage" && "$python" -m pip wheel --no-build-isolation --no-deps --no-index \
   --disable-pip-version-check --no-cache-dir -q -w "$out" .)
ls "$out"/vlqx7310-*.whl
