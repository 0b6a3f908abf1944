#!/usr/bin/env bash
# build_wheel.sh: the vlqx7310 wheel with the native library and the companion inside, built
# offline from a build tree.
#
#   build_wheel.sh OUT_DIR LIBRARY COMPANION [FILE...]
# LIBRARY lands in the package as its own file name (give the versioned one: libvlqx7310.so.1,
# VLQX7310.dll), COMPANION and each FILE (what the companion loads beside itself) in its
# Wrapper/. PYTHON names the interpreter (python3), STRIP the strip program for ELF files (strip;
# empty: none). The tag is the platform the files allow: manylinux_2_NN_ARCH for ELF files
# (manylinux.py carries the libraries the policy does not allow), win32 or win_amd64 for a DLL.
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
pe_machine() {  # the PE file's machine field: 14c i386, 8664 x86-64
  "$python" -c 'import struct, sys
d = open(sys.argv[1], "rb").read(4096)
print("%x" % struct.unpack_from("<H", d, struct.unpack_from("<I", d, 0x3c)[0] + 4)[0])' "$1"
}
case $(basename "$library") in
  *.dll)
    strip=""
    case $(pe_machine "$library") in
      14c) platform=win32 ;;
      8664) platform=win_amd64 ;;
      *) echo "$library: no wheel tag for its machine" >&2; exit 1 ;;
    esac ;;
  *) platform="" ;;
esac
if [ -n "$strip" ]; then
  # Symbols are a tenth of the library's size; nothing loads them.
  "$strip" --strip-unneeded "$native/$(basename "$library")"
  for f in "$companion" "$@"; do "$strip" --strip-unneeded "$native/Wrapper/$(basename "$f")"; done
fi
[ -n "$platform" ] || platform=$("$python" "$here/manylinux.py" repair "$native")
(cd "$stage" && VLQX_WHEEL_PLATFORM=$platform "$python" -m pip wheel --no-build-isolation --no-deps --no-index \
   --disable-pip-version-check --no-cache-dir -q -w "$out" .)
ls "$out"/vlqx7310-*.whl
