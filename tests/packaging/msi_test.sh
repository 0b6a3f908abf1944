#!/usr/bin/env bash
# The MSI under Wine: built from the signed install tree, installed silently per machine, used
# by a host in another folder that finds the DLL on its PATH and the companion in Wrapper\ beside
# it, then uninstalled silently, after which nothing of it is left.
#   msi_test.sh BUILD win32|win64 WORK
# Runs in the prefix VLQX_WINEPREFIX names (the build's, or a lane of it).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 target=$2 work=$3
run() { bash "$root/cmake/wine-run.sh" "--arch=$target" "$@"; }
winpath() { local p=Z:$1; echo "${p//\//\\}"; }
rm -rf "$work"
mkdir -p "$work/host"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=VLQX7310 test signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null
bash "$root/packaging/sign-windows.sh" "$build" "$work/stage" "$work/cert.pem" "$work/key.pem" \
  > /dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
msi=$work/vlqx7310.msi
bash "$root/packaging/build-msi.sh" "$work/stage" "$target" "$version" "$msi" "$work/cert.pem" \
  "$work/key.pem"
osslsigncode verify -CAfile "$work/cert.pem" -in "$msi" > /dev/null || { echo "MSI unsigned"; exit 1; }

# Program Files of the build's own prefix: 32-bit for win32, 64-bit for win64.
installed="$VLQX_WINEPREFIX/drive_c/Program Files/VLQX7310"
[ ! -e "$installed" ] || { echo "installed before the test: $installed"; exit 1; }
run msiexec /i "$(winpath "$msi")" /qn
for file in VLQX7310.dll Wrapper/Velsig_WPF_Wrapper.exe; do
  cmp "$installed/$file" "$work/stage/bin/$file" || { echo "not installed: $file"; exit 1; }
done
osslsigncode verify -CAfile "$work/cert.pem" -in "$installed/VLQX7310.dll" > /dev/null

# The host carries no DLL of its own: the installed one comes from PATH, and with no companion
# folder named the session starts the installed companion (the simulated pad's version text).
cp "$build/bin/product/stdcall_host.exe" "$work/host/"
! (cd "$work/host" && run "$work/host/stdcall_host.exe") > /dev/null 2>&1 ||
  { echo "the host found a DLL without the installed one"; exit 1; }
(cd "$work/host" && WINEPATH='C:\Program Files\VLQX7310' run "$work/host/stdcall_host.exe") |
  tee "$work/host.log"
grep -qF 'VLQX7310_Open companion=C:\Program Files\VLQX7310\Wrapper\Velsig_WPF_Wrapper.exe' \
  "$work/host.log" || { echo "not the installed companion"; exit 1; }
uninstall_keys() {
  run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2> /dev/null |
    tr -d '\r' | grep -c 'DisplayName.*VLQX7310' || true
}
[ "$(uninstall_keys)" = 1 ] || { echo "not registered as installed"; exit 1; }

run msiexec /x "$(winpath "$msi")" /qn
[ ! -e "$installed" ] || { echo "left after uninstall: $(find "$installed")"; exit 1; }
[ "$(uninstall_keys)" = 0 ] || { echo "still registered after uninstall"; exit 1; }
echo "MSI test: success"
