#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: native, native under
# ASan/UBSan and TSan, and the 32-bit Windows build under Wine; then each fuzz target for a few
# seconds. One stanza per step; a new step is a stanza of its own. VLQX_JOBS sets the build's
# parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${VLQX_JOBS:-$(nproc)}

build() {
  cmake --preset "$1" > /dev/null
  cmake --build --preset "$1" -j "${jobs}"
}

# Tests that start companions run in PID namespaces of their own (tests/support/own_namespace.sh).
if unshare -p -f --mount-proc true 2>/dev/null || unshare -r -p -f --mount-proc true 2>/dev/null; then
  echo "=== companion tests run in PID namespaces of their own"
else
  echo "=== unshare may not make PID namespaces here: companion tests run one at a time and" \
    "a companion of another run on this machine can fail them"
fi

echo "=== native"
build native
ctest --preset native

echo "=== asan"
build asan
ctest --preset asan

echo "=== tsan"
build tsan
ctest --preset tsan

echo "=== win32"
build win32
# The DLL must be a 32-bit PE image.
headers=$(i686-w64-mingw32-objdump -p build/win32/bin/VLQX7310.dll)
grep -q 'file format pei-i386' <<<"${headers}"
grep -q 'Magic.*(PE32)' <<<"${headers}"
# --- C interface: its functions are exported under their plain names (begin) ---
for name in VLQX7310_Open VLQX7310_ResultText VLQX7310_SetTrace; do
  grep -qE "\] ${name}\$" <<<"${headers}"
done
if grep -qE '\] VLQX7310_[A-Za-z]+@[0-9]+$' <<<"${headers}"; then
  echo "a decorated export in VLQX7310.dll" >&2
  exit 1
fi
# --- C interface (end); its hosts and bindings are tests of the native and win32 presets ---
# The tests make the prefix build/win32/wineprefix and run its own Wine server.
ctest --preset win32

echo "=== fuzz"
bash scripts/fuzz.sh 5

echo "all test runs passed"
