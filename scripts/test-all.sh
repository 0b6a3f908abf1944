#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test: native, native under
# ASan/UBSan and TSan, the 32-bit and the 64-bit Windows builds under Wine, the installed package
# with a host project outside the tree on all three targets, the benchmark once with tiny counts,
# and each fuzz target for a few seconds. One stanza per step; a new step is a stanza of its own.
# Steps run side by side, each as soon as the steps it names after `after` have passed (and
# those after `behind` have ended); each writes build/test-all/STEP.log, shown whole when the
# step fails.
# VLQX_JOBS sets the build's parallel jobs (default: all cores); the builds running at once share
# them (scripts/job_slot.sh, the compiler and linker launcher of every build configured here).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${VLQX_JOBS:-$(nproc)}
logs=$PWD/build/test-all
rm -rf "${logs}"
mkdir -p "${logs}/slots"
export VLQX_JOB_DIR=${logs}/slots VLQX_JOB_SLOTS=${jobs}
# Read by CMake when it makes a build tree (also the fuzz script's).
export CMAKE_C_COMPILER_LAUNCHER=$PWD/scripts/job_slot.sh
export CMAKE_CXX_COMPILER_LAUNCHER=$PWD/scripts/job_slot.sh

# What every step's script may use.
prelude=$(cat <<PRELUDE
set -euo pipefail
jobs=${jobs}
# Its end is the step PRESET-build others may wait behind. Builds yield to the tests running
# meanwhile, whose waits and time limits a starved machine stretches.
build() {
  local rc=0
  { cmake --preset "\$1" -DCMAKE_CXX_LINKER_LAUNCHER="\${CMAKE_CXX_COMPILER_LAUNCHER}" > /dev/null &&
    nice -n 10 cmake --build --preset "\$1" -j "\${jobs}"; } || rc=\$?
  echo "\${rc}" > "${logs}/\$1-build.rc"
  return "\${rc}"
}
PRELUDE
)

# step NAME [after STEP...] [behind STEP...] <<'STEP' script STEP: starts the script once the
# steps after `after` passed and those after `behind` ended.
step_names=()
step() {
  local name=$1 deps=() behind=() list=none
  shift
  for word in "$@"; do
    case "${word}" in
      after | behind) list=${word} ;;
      *) [ "${list}" = after ] && deps+=("${word}") || behind+=("${word}") ;;
    esac
  done
  step_names+=("${name}")
  local script
  script=$(cat)
  (
    # PRESET-build also ends with the step that was to make it.
    for dep in "${behind[@]}"; do
      while [ ! -f "${logs}/${dep}.rc" ] && [ ! -f "${logs}/${dep%-build}.rc" ]; do sleep 1; done
    done
    for dep in "${deps[@]}"; do
      while [ ! -f "${logs}/${dep}.rc" ]; do sleep 1; done
      if [ "$(cat "${logs}/${dep}.rc")" != 0 ]; then
        echo "not run: step ${dep} failed" > "${logs}/${name}.log"
        echo skipped > "${logs}/${name}.rc"
        exit 0
      fi
    done
    start=${SECONDS}
    echo "=== ${name} started"
    rc=0
    bash -c "${prelude}"$'\n'"${script}" > "${logs}/${name}.log" 2>&1 < /dev/null || rc=$?
    echo "$((SECONDS - start))" > "${logs}/${name}.time"
    echo "${rc}" > "${logs}/${name}.rc"
    echo "=== ${name} ended (status ${rc}, $((SECONDS - start)) s)"
  ) &
}

# Tests that start companions run in PID namespaces of their own (tests/support/own_namespace.sh).
if unshare -p -f --mount-proc true 2>/dev/null || unshare -r -p -f --mount-proc true 2>/dev/null; then
  echo "=== companion tests run in PID namespaces of their own"
else
  echo "=== unshare may not make PID namespaces here: companion tests run one at a time and" \
    "a companion of another run on this machine can fail them"
fi

# The Windows steps are the longest: their builds go first.
step native behind win32-build win64-build <<'STEP'
build native
ctest --preset native
STEP

step asan behind win32-build win64-build <<'STEP'
build asan
ctest --preset asan
STEP

step tsan behind win32-build win64-build <<'STEP'
build tsan
ctest --preset tsan
STEP

step win32 <<'STEP'
build win32
# The DLL must be a 32-bit PE image.
headers=$(i686-w64-mingw32-objdump -p build/win32/bin/VLQX7310.dll)
grep -q 'file format pei-i386' <<<"${headers}"
grep -q 'Magic.*(PE32)' <<<"${headers}"
# --- C interface: its functions are exported under their plain names (begin) ---
for name in VLQX7310_Open VLQX7310_ResultText VLQX7310_SetTrace VLQX7310_PenRecordRead \
            VLQX7310_PenRecordFree VLQX7310_PenRecordWrite VLQX7310_PenRecordFreeBytes \
            VLQX7310_PenRecordErrorText VLQX7310_StartSignWith VLQX7310_PdfSign \
            VLQX7310_PdfErrorText VLQX7310_SetResultWindow VLQX7310_QueueResults \
            VLQX7310_TakeResult VLQX7310_WaitResult; do
  grep -qE "\] ${name}\$" <<<"${headers}"
done
if grep -qE '\] VLQX7310_[A-Za-z]+@[0-9]+$' <<<"${headers}"; then
  echo "a decorated export in VLQX7310.dll" >&2
  exit 1
fi
# --- C interface (end); its hosts and bindings are tests of the native and win32 presets ---
# The DLL, the companion and vlqx-pdf carry the MinGW runtime (vlqx-pdf libksba, libgcrypt and
# zlib too): only system DLLs among their imports.
bash tests/consumer/system_imports.sh i686-w64-mingw32-objdump build/win32/bin/VLQX7310.dll \
  build/win32/bin/product/Wrapper/Velsig_WPF_Wrapper.exe build/win32/bin/product/vlqx-pdf.exe
# The companion is a window program: no console host starts with it.
companion=$(i686-w64-mingw32-objdump -p build/win32/bin/product/Wrapper/Velsig_WPF_Wrapper.exe)
grep -q 'Subsystem.*(Windows GUI)' <<<"${companion}"
# The tests make the prefix build/win32/wineprefix and run its own Wine server.
ctest --preset win32
STEP

# The 64-bit Windows build: a PE32+ x86-64 DLL, tested under 64-bit Wine in a prefix of its own.
step win64 <<'STEP'
build win64
headers=$(x86_64-w64-mingw32-objdump -p build/win64/bin/VLQX7310.dll)
grep -q 'file format pei-x86-64' <<<"${headers}"
grep -q 'Magic.*(PE32+)' <<<"${headers}"
bash tests/consumer/system_imports.sh x86_64-w64-mingw32-objdump build/win64/bin/VLQX7310.dll \
  build/win64/bin/product/Wrapper/Velsig_WPF_Wrapper.exe build/win64/bin/product/vlqx-pdf.exe
# The companion is a window program: no console host starts with it.
companion=$(x86_64-w64-mingw32-objdump -p build/win64/bin/product/Wrapper/Velsig_WPF_Wrapper.exe)
grep -q 'Subsystem.*(Windows GUI)' <<<"${companion}"
bash cmake/wine-prefix.sh "$PWD/build/win64/wineprefix" cmake/wine-run.sh --arch=win64
ctest --preset win64
STEP

# The Windows wheels and the NuGet package's Windows runtimes, packed and checked by the native
# build from the two Windows builds' product folders (after the native tests: it configures
# that tree again).
step windows_packages after native win32 win64 <<'STEP'
cmake --preset native -DVLQX_WIN32_PRODUCT_DIR="$PWD/build/win32/bin/product" \
  -DVLQX_WIN64_PRODUCT_DIR="$PWD/build/win64/bin/product" > /dev/null
ctest --preset native -R '^(python_wheel_win(32|64)|dotnet_nuget_package)$'
STEP

# The installed package, as a host project outside the tree finds and uses it, on every target
# (after their tests: its hosts start companions in the build's prefix), and the tree taken in
# by add_subdirectory. Natively in a PID namespace of its own: the presence probe is
# machine-wide.
step package after native win32 win64 behind windows_packages <<'STEP'
unshare -p -f --mount-proc bash tests/consumer/run.sh native
bash tests/consumer/run.sh win32
bash tests/consumer/run.sh win64
STEP

# The benchmark, once with tiny counts on both targets so that it keeps building and running;
# it asserts nothing about speed. It serves the win32 prefix itself: after every other user.
step bench after package <<'STEP'
bash scripts/bench.sh --quick --no-build
STEP

# Its build and its timed runs alike yield to the tests.
step fuzz behind win32-build win64-build <<'STEP'
nice -n 10 bash scripts/fuzz.sh 5
STEP

wait
failed=0
for name in "${step_names[@]}"; do
  rc=$(cat "${logs}/${name}.rc" 2>/dev/null || echo missing)
  [ "${rc}" = 0 ] && continue
  failed=1
  echo "=== ${name}: ${rc}; its log (${logs}/${name}.log):"
  cat "${logs}/${name}.log"
done
echo "=== step times (s):"
for name in "${step_names[@]}"; do
  echo "  ${name} $(cat "${logs}/${name}.time" 2>/dev/null || echo -) ($(cat "${logs}/${name}.rc"))"
done
[ "${failed}" = 0 ] || { echo "some test runs failed" >&2; exit 1; }
echo "all test runs passed"
