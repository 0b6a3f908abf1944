#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: native, native under
# ASan/UBSan and TSan, and the 32-bit Windows build under Wine; then each fuzz target for a few
# seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
for preset in native asan tsan win32; do
  echo "=== ${preset}"
  cmake --preset "${preset}" > /dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  if [ "${preset}" = win32 ]; then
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
    # Make the Wine prefix once, before tests start in parallel.
    VLQX_WINEPREFIX="$PWD/build/win32/wineprefix" cmake/wine-run.sh wineboot -i
  fi
  ctest --preset "${preset}"
done
bash scripts/fuzz.sh 5

# The benchmark, once with tiny counts on both targets so that it keeps building and running;
# it asserts nothing about speed.
echo "=== benchmark (quick)"
bash scripts/bench.sh --quick --no-build

echo "all test runs passed"
