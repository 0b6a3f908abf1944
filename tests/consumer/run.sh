#!/usr/bin/env bash
# The installed package as a host sees it. Installs build/TARGET (native, win32 or win64, built
# before) stripped into a fresh prefix, checks what the library exports (and on Windows that the
# DLL and the companion need no runtime DLL: the prefix's bin/ holds VLQX7310.dll alone), builds
# this folder's host against the prefix once with find_package and once with pkg-config, and the
# plain C host of tests/hosts, and runs them in prefix/bin, where the companion is in Wrapper/
# below; on Windows they carry their own runtime, so that nothing but the package is beside
# them. Natively also with the library's tree taken in by add_subdirectory, with every optional
# dependency found. Natively, run it in a PID namespace of its own: the companion's presence
# probe sees every companion on the machine.
set -euo pipefail
target=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/$target
work=$build/consumer
prefix=$work/prefix
rm -rf "$work"
# The optional on-screen pad's toolkit, asked before pkg-config is pointed at the prefix.
have_gtk=false
pkg-config --exists gtk4 && have_gtk=true
cmake --install "$build" --prefix "$prefix" --strip > /dev/null

# The exported names: the VLQX7310_ functions and TestJson only; the nine of old among them.
check_exports() {
  local want='^(VLQX7310_[A-Za-z0-9_]+|_Z8TestJsonPK(Ds|w))$'
  local bad
  bad=$(grep -Ev "${want}" <<<"$1" || true)
  [ -z "${bad}" ] || { echo "exported beside the API: ${bad}"; return 1; }
  for name in Abort FreeText GetSerial GetVersion Initial Ready SetLogoImage StartSign UnInitial; do
    grep -qx "VLQX7310_${name}" <<<"$1" || { echo "VLQX7310_${name} not exported"; return 1; }
  done
  grep -q TestJson <<<"$1" || { echo "TestJson not exported"; return 1; }
}

case "${target}" in
  win32) triple=i686-w64-mingw32 ;;
  win64) triple=x86_64-w64-mingw32 ;;
  native) triple= ;;
  *) echo "usage: run.sh native|win32|win64" >&2; exit 2 ;;
esac
if [ -n "${triple}" ]; then
  dll=$prefix/bin/VLQX7310.dll
  exports=$(${triple}-objdump -p "${dll}" |
            sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p')
  check_exports "${exports}"
  # The installed .def names exactly what the DLL exports.
  def=$(sed -n '/^EXPORTS/,$p' "$prefix/lib/VLQX7310.def" | tail -n +2 |
        sed -e 's/;.*//' -e 's/^\s*//' -e 's/[=@ ].*//' | grep -v '^$' | sort)
  [ "${def}" = "$(sort <<<"${exports}")" ] || { echo "the .def and the DLL differ"; exit 1; }
  [ -f "$prefix/bin/Wrapper/Velsig_WPF_Wrapper.exe" ] || { echo "no companion installed"; exit 1; }
  [ -f "$prefix/bin/vlqx-evidence.exe" ] || { echo "no verifier installed"; exit 1; }
  bash "$root/tests/consumer/system_imports.sh" "${triple}-objdump" "${dll}" \
    "$prefix/bin/Wrapper/Velsig_WPF_Wrapper.exe"
  dlls=$(cd "$prefix/bin" && find . -iname '*.dll' | sort)
  [ "${dlls}" = ./VLQX7310.dll ] || { echo "DLLs installed beside the library: ${dlls}"; exit 1; }
  ! ${triple}-objdump -h "${dll}" | grep -q '\.debug_info' || { echo "not stripped"; exit 1; }
  toolchain=(--toolchain "$root/cmake/toolchain-${triple}.cmake")
  # A cross build looks for packages below its own root only: name the package's folder. The
  # hosts link their own runtime statically, so the package's bin/ holds all they need.
  find=(-Dvlqx7310_DIR="$prefix/lib/cmake/vlqx7310" -DCMAKE_EXE_LINKER_FLAGS=-static)
  cxx=("${triple}-g++-posix")
  extra=(-lversion -static)
  c_extra=(-static)
  host_io=host_io_win32.c
  exe=consumer.exe
  run() {
    (cd "$prefix/bin" &&
      VLQX_WINEPREFIX="$build/wineprefix" "$root/cmake/wine-run.sh" "--arch=${target}" "$1")
  }
else
  so=$prefix/lib/libvlqx7310.so
  check_exports "$(nm -D --defined-only "${so}" | awk '{print $3}')"
  [ "$(readlink "${so}")" = libvlqx7310.so.1 ] && [ "$(readlink "${so}.1")" = libvlqx7310.so.1.0.0 ]
  readelf -d "${so}.1.0.0" | grep -q 'SONAME.*\[libvlqx7310\.so\.1\]'
  ! readelf -S "${so}.1.0.0" | grep -q '\.debug_info' || { echo "not stripped"; exit 1; }
  [ -x "$prefix/bin/Wrapper/Velsig_WPF_Wrapper.exe" ]
  if ${have_gtk}; then
    [ -f "$prefix/bin/Wrapper/velsig_pad_gtk.so" ] || { echo "no on-screen pad module"; exit 1; }
  fi
  [ -x "$prefix/bin/vlqx-evidence" ] || { echo "no verifier installed"; exit 1; }
  toolchain=()
  find=(-DCMAKE_PREFIX_PATH="$prefix")
  cxx=(g++)
  extra=(-Wl,-rpath,"$prefix/lib")
  c_extra=(-Wl,-rpath,"$prefix/lib")
  host_io=host_io_posix.c
  exe=consumer
  run() { (cd "$prefix/bin" && "$1"); }
fi
echo "--- ${target}: installed, stripped:" $(cd "$prefix" && find bin lib -type f \
  \( -name '*.dll' -o -name '*.exe' -o -name '*.so*' \) -printf '%p %s bytes;')

echo "--- ${target}: find_package(vlqx7310)"
cmake -S "$root/tests/consumer" -B "$work/build" -G Ninja "${toolchain[@]}" "${find[@]}" > /dev/null
cmake --build "$work/build"
run "$work/build/${exe}"

echo "--- ${target}: pkg-config --cflags --libs vlqx7310"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs vlqx7310)
echo "${flags}"
# The installed header serves C hosts as well.
cc=("${cxx[@]/g++/gcc}")
"${cc[@]}" -std=c11 -Wall -Wextra -Werror -fsyntax-only $(pkg-config --cflags vlqx7310) -x c - \
  <<<'#include <vlqx7310.h>
int main(void) { return VLQX7310_ResultText(RC_BUSY) == 0; }'
"${cxx[@]}" -std=c++17 -Wall -Wextra -Werror -isystem /usr/include/stb \
  -DVLQX_EXPECTED_VERSION="\"$(pkg-config --modversion vlqx7310)\"" \
  "$root/tests/consumer/consumer.cpp" ${flags} "${extra[@]}" -o "$work/pc-${exe}"
run "$work/pc-${exe}"

echo "--- ${target}: a plain C host through pkg-config"
"${cc[@]}" -std=c11 -pedantic -Wall -Wextra -Werror -DHOST_LABEL="\"package\"" \
  $(pkg-config --cflags vlqx7310) -I"$root/tests/hosts" "$root/tests/hosts/host_session.c" \
  "$root/tests/hosts/${host_io}" $(pkg-config --libs vlqx7310) "${c_extra[@]}" \
  -o "$work/c-${exe}"
run "$work/c-${exe}"

if [ "${target}" = native ]; then
  echo "--- ${target}: add_subdirectory"
  unset PKG_CONFIG_LIBDIR
  cmake -S "$root/tests/consumer" -B "$work/sub" -G Ninja -DVLQX_SOURCE_DIR="$root" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON --no-warn-unused-cli > /dev/null
  ! ninja -C "$work/sub" -t targets all | grep -E '_test\b|gtest' || { echo "tests built"; exit 1; }
  ! ninja -C "$work/sub" -t targets all | grep -E '^bench_' || { echo "benchmarks built"; exit 1; }
  cmake --build "$work/sub" -j 4 --target consumer companion
  if ${have_gtk}; then
    [ -f "$work/sub/bin/product/Wrapper/velsig_pad_gtk.so" ] || { echo "no pad module"; exit 1; }
  fi
  # The host's install is its own: the library's tree adds nothing to it.
  cmake --install "$work/sub" --prefix "$work/sub-prefix" > /dev/null
  [ -z "$(find "$work/sub-prefix" -type f 2>/dev/null)" ] || { echo "the tree installed"; exit 1; }
  # The variable names the product's companion folder, and the host runs in its own folder
  # with the copy beside it.
  [ "$(cat "$work/sub/companion-dir.txt")" = "$work/sub/bin/product/Wrapper" ] ||
    { echo "vlqx7310_COMPANION_DIR: $(cat "$work/sub/companion-dir.txt")"; exit 1; }
  [ -x "$work/sub/Wrapper/Velsig_WPF_Wrapper.exe" ] || { echo "no companion beside"; exit 1; }
  (cd "$work/sub" && "$work/sub/consumer")
fi
# A host with its own stdcall declarations, started in a folder that has nothing to do with the
# package: the C interface finds the companion beside the library, not below the current folder.
echo "--- ${target}: the stdcall host from an unrelated folder"
hosts=$root/tests/hosts
if [ "${target}" != native ]; then
  io=$hosts/host_io_win32.c
  host=$prefix/bin/stdcall_host.exe  # Windows finds the DLL beside the program
  "${cc[@]}" -std=c11 -pedantic -Werror -static "$hosts/stdcall_host.c" "$io" \
    -L"$prefix/lib" -lVLQX7310 -o "${host}"
  elsewhere() {
    (cd "$work/elsewhere" &&
      VLQX_WINEPREFIX="$build/wineprefix" "$root/cmake/wine-run.sh" "--arch=${target}" "${host}")
  }
else
  io=$hosts/host_io_posix.c
  host=$work/stdcall_host
  "${cc[@]}" -std=c11 -pedantic -Werror "$hosts/stdcall_host.c" "$io" -L"$prefix/lib" -lvlqx7310 \
    "${extra[@]}" -o "${host}"
  elsewhere() { (cd "$work/elsewhere" && "${host}"); }
fi
mkdir -p "$work/elsewhere"
elsewhere | tee "$work/stdcall-host.log" | grep -E 'companion=|stdcall host: (FAIL|success)'
grep -q 'stdcall host: success' "$work/stdcall-host.log"
echo "--- ${target}: the installed package works"
