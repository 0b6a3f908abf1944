#!/usr/bin/env bash
# The installed package as a host sees it. Installs build/TARGET (native or win32, built before)
# into a fresh prefix, checks what the library exports, builds this folder's host against the
# prefix once with find_package and once with pkg-config, and runs both in prefix/bin, where the
# companion is in Wrapper/ below; natively also with the library's tree taken in by
# add_subdirectory. Natively, run it in a PID namespace of its own: the companion's
# presence probe sees every companion on the machine.
set -euo pipefail
target=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/$target
work=$build/consumer
prefix=$work/prefix
rm -rf "$work"
cmake --install "$build" --prefix "$prefix" > /dev/null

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

if [ "${target}" = win32 ]; then
  dll=$prefix/bin/VLQX7310.dll
  exports=$(i686-w64-mingw32-objdump -p "${dll}" |
            sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p')
  check_exports "${exports}"
  # The installed .def names exactly what the DLL exports.
  def=$(sed -n '/^EXPORTS/,$p' "$prefix/lib/VLQX7310.def" | tail -n +2 |
        sed -e 's/;.*//' -e 's/^\s*//' -e 's/[=@ ].*//' | grep -v '^$' | sort)
  [ "${def}" = "$(sort <<<"${exports}")" ] || { echo "the .def and the DLL differ"; exit 1; }
  for f in libstdc++-6.dll libwinpthread-1.dll Wrapper/Velsig_WPF_Wrapper.exe \
           Wrapper/libstdc++-6.dll; do
    [ -f "$prefix/bin/$f" ] || { echo "bin/$f not installed"; exit 1; }
  done
  toolchain=(--toolchain "$root/cmake/toolchain-i686-w64-mingw32.cmake")
  # A cross build looks for packages below its own root only: name the package's folder.
  find=(-Dvlqx7310_DIR="$prefix/lib/cmake/vlqx7310")
  cxx=(i686-w64-mingw32-g++-posix)
  extra=(-lversion)
  exe=consumer.exe
  run() { (cd "$prefix/bin" && VLQX_WINEPREFIX="$build/wineprefix" "$root/cmake/wine-run.sh" "$1"); }
else
  so=$prefix/lib/libvlqx7310.so
  check_exports "$(nm -D --defined-only "${so}" | awk '{print $3}')"
  [ "$(readlink "${so}")" = libvlqx7310.so.1 ] && [ "$(readlink "${so}.1")" = libvlqx7310.so.1.0.0 ]
  readelf -d "${so}.1.0.0" | grep -q 'SONAME.*\[libvlqx7310\.so\.1\]'
  [ -x "$prefix/bin/Wrapper/Velsig_WPF_Wrapper.exe" ]
  toolchain=()
  find=(-DCMAKE_PREFIX_PATH="$prefix")
  cxx=(g++)
  extra=(-Wl,-rpath,"$prefix/lib")
  exe=consumer
  run() { (cd "$prefix/bin" && "$1"); }
fi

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

if [ "${target}" = native ]; then
  echo "--- ${target}: add_subdirectory"
  cmake -S "$root/tests/consumer" -B "$work/sub" -G Ninja -DVLQX_SOURCE_DIR="$root" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON --no-warn-unused-cli > /dev/null
  ! ninja -C "$work/sub" -t targets all | grep -E '_test\b|gtest' || { echo "tests built"; exit 1; }
  cmake --build "$work/sub" -j "$(nproc)" --target consumer companion
  (cd "$work/sub/bin/product" && "$work/sub/consumer")
fi
# A host with its own stdcall declarations, started in a folder that has nothing to do with the
# package: the C interface finds the companion beside the library, not below the current folder.
echo "--- ${target}: the stdcall host from an unrelated folder"
hosts=$root/tests/hosts
if [ "${target}" = win32 ]; then
  io=$hosts/host_io_win32.c
  host=$prefix/bin/stdcall_host.exe  # Windows finds the DLL beside the program
  "${cc[@]}" -std=c11 -pedantic -Werror -static "$hosts/stdcall_host.c" "$io" \
    -L"$prefix/lib" -lVLQX7310 -o "${host}"
  elsewhere() { (cd "$work/elsewhere" && VLQX_WINEPREFIX="$build/wineprefix" "$root/cmake/wine-run.sh" "${host}"); }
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
