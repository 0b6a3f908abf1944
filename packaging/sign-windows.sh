#!/usr/bin/env bash
# Authenticode signatures on every Windows program and DLL the package ships.
#   sign-windows.sh BUILD STAGE CERT KEY
# Installs the Windows build BUILD (win32 or win64, built before) stripped into STAGE, adds the
# PDF signer (bin/vlqx-pdf.exe), and signs every .dll and .exe below STAGE in place with the
# certificate CERT and its private key KEY (PEM), SHA-256. Stripped first: stripping a signed
# file would break its signature.
set -euo pipefail
build=$1 stage=$2 cert=$3 key=$4
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" --strip > /dev/null
cp "$build/bin/product/vlqx-pdf.exe" "$stage/bin/"
found=0
while IFS= read -r -d '' file; do
  osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "VLQX7310" \
    -in "$file" -out "$file.signed" > /dev/null
  mv "$file.signed" "$file"
  echo "signed ${file#"$stage"/}"
  found=$((found + 1))
done < <(find "$stage" -type f \( -iname '*.dll' -o -iname '*.exe' \) -print0)
[ "$found" -gt 0 ] || { echo "no Windows file below $stage" >&2; exit 1; }
