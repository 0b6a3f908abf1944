#!/usr/bin/env bash
# Fails unless each Windows image imports system DLLs only: a host copies VLQX7310.dll (and the
# companion its folder) alone, so no MinGW runtime DLL may be needed beside them.
#   system_imports.sh OBJDUMP IMAGE...
set -euo pipefail
objdump=$1
shift
system='^(kernel32|user32|gdi32|shell32|ole32|oleaut32|advapi32|msvcrt|windowscodecs|comctl32|comdlg32|version|psapi|shlwapi|ws2_32|bcrypt|ntdll|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
for image in "$@"; do
  imports=$("${objdump}" -p "${image}" | sed -n 's/^\s*DLL Name: //p')
  [ -n "${imports}" ] || { echo "${image}: no imports read" >&2; status=1; continue; }
  others=$(tr 'A-Z' 'a-z' <<<"${imports}" | grep -Ev "${system}" || true)
  if [ -n "${others}" ]; then
    echo "${image} needs DLLs that are not the system's: ${others//$'\n'/ }" >&2
    status=1
  fi
  echo "$(basename "${image}"): $(stat -c %s "${image}") bytes, imports" ${imports}
done
exit "${status}"
