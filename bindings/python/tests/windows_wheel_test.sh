#!/usr/bin/env bash
# windows_wheel_test.sh: builds the wheel from a Windows build's DLL and companion and checks,
# without Windows, what an index and a Windows host would: the tag is win32 for a 32-bit DLL and
# win_amd64 for a 64-bit one, the package holds the DLL and Wrapper/ with the companion and no
# ELF file, every PE file is of the tag's machine, and each DLL they import is Windows' own or
# inside the wheel (objdump -p reads the imports).
#
#   windows_wheel_test.sh PYTHON OBJDUMP LIBRARY COMPANION [FILE...]
set -euo pipefail

python=$1 objdump=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vlqx-winwheel-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "windows wheel test: $*" >&2; exit 1; }

PYTHON=$python bash "$here/../build_wheel.sh" "$work/dist" "$@" >/dev/null
wheels=("$work"/dist/vlqx7310-*.whl)
[ ${#wheels[@]} -eq 1 ] || fail "expected one wheel, got: ${wheels[*]}"
wheel=${wheels[0]}
case $(basename "$wheel") in
  *-py3-none-win32.whl) format=pei-i386 ;;
  *-py3-none-win_amd64.whl) format=pei-x86-64 ;;
  *) fail "$(basename "$wheel") is tagged for neither win32 nor win_amd64" ;;
esac
mkdir "$work/unpacked"
(cd "$work/unpacked" && "$python" -m zipfile -e "$wheel" .)
native=$work/unpacked/vlqx7310/_native
for f in VLQX7310.dll Wrapper/Velsig_WPF_Wrapper.exe; do
  [ -f "$native/$f" ] || fail "the wheel lacks vlqx7310/_native/$f"
done
# Windows' own DLLs, which every Windows has.
system='^(advapi32|kernel32|msvcrt|ole32|oleaut32|shell32|user32|gdi32|ws2_32|windowscodecs|bcrypt|crypt32|comctl32|comdlg32|shlwapi|version|winmm|ntdll|rpcrt4|secur32|uxtheme|dwmapi|imm32|setupapi|api-ms-win-.*)\.dll$'
carried=$(cd "$native" && find . -iname '*.dll' -printf '%f\n' | tr 'A-Z' 'a-z')
while IFS= read -r -d '' file; do
  head -c4 "$file" | grep -q $'\x7fELF' && fail "$(basename "$file") is an ELF file"
  case $file in *.dll|*.exe|*.DLL|*.EXE) ;; *) continue ;; esac
  info=$("$objdump" -p "$file")
  grep -q "file format $format\$" <<<"$info" || fail "$(basename "$file") is not $format"
  while read -r dll; do
    lower=$(tr 'A-Z' 'a-z' <<<"$dll")
    grep -Eq "$system" <<<"$lower" || grep -qx "$lower" <<<"$carried" ||
      fail "$(basename "$file") imports $dll, which is neither Windows' nor in the wheel"
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$info")
done < <(find "$native" -type f -print0)
echo "windows wheel test: $(basename "$wheel") holds the DLL and the companion for its machine"
