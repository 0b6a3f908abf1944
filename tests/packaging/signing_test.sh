#!/usr/bin/env bash
# The shipped Windows files signed with a certificate made here, then checked by osslsigncode:
# every one verifies; an unsigned file and a signed one altered by one byte do not.
#   signing_test.sh BUILD WORK
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=VLQX7310 test signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null
bash "$root/packaging/sign-windows.sh" "$build" "$work/stage" "$work/cert.pem" "$work/key.pem"
for shipped in bin/VLQX7310.dll bin/Wrapper/Velsig_WPF_Wrapper.exe bin/vlqx-pdf.exe; do
  [ -f "$work/stage/$shipped" ] || { echo "not staged: $shipped"; exit 1; }
done
bash "$root/packaging/verify-windows.sh" "$work/stage" "$work/cert.pem"

# The checks can fail: an unsigned DLL, and a signed one with a byte of its code changed.
mkdir -p "$work/unsigned" "$work/altered"
cp "$build/bin/product/VLQX7310.dll" "$work/unsigned/"
! bash "$root/packaging/verify-windows.sh" "$work/unsigned" "$work/cert.pem" > /dev/null ||
  { echo "an unsigned DLL verified"; exit 1; }
cp "$work/stage/bin/VLQX7310.dll" "$work/altered/"
offset=$(($(stat -c %s "$work/altered/VLQX7310.dll") / 3))
byte=$(od -An -tu1 -j "$offset" -N1 "$work/altered/VLQX7310.dll" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of="$work/altered/VLQX7310.dll" bs=1 seek="$offset" conv=notrunc status=none
! bash "$root/packaging/verify-windows.sh" "$work/altered" "$work/cert.pem" > /dev/null ||
  { echo "an altered DLL verified"; exit 1; }
# Another signer's certificate is not this one.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=someone else" \
  -keyout "$work/other-key.pem" -out "$work/other.pem" 2> /dev/null
! bash "$root/packaging/verify-windows.sh" "$work/stage" "$work/other.pem" > /dev/null ||
  { echo "verified against another certificate"; exit 1; }
echo "signing test: success"
