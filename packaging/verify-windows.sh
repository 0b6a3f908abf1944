#!/usr/bin/env bash
# Checks the Authenticode signature of every .dll and .exe below STAGE against CAFILE (the
# signer's certificate or its CA, PEM); exit 1 naming each file that is unsigned or altered.
#   verify-windows.sh STAGE CAFILE
set -uo pipefail
stage=$1 cafile=$2
found=0 bad=0
while IFS= read -r -d '' file; do
  found=$((found + 1))
  if osslsigncode verify -CAfile "$cafile" -in "$file" > /dev/null 2>&1; then
    echo "verified ${file#"$stage"/}"
  else
    echo "NOT VERIFIED ${file#"$stage"/}"
    bad=$((bad + 1))
  fi
done < <(find "$stage" -type f \( -iname '*.dll' -o -iname '*.exe' \) -print0)
[ "$found" -gt 0 ] || { echo "no Windows file below $stage"; exit 1; }
[ "$bad" -eq 0 ]
