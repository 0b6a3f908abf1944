#!/usr/bin/env bash
# The per-machine MSI from a signed install tree (packaging/sign-windows.sh), itself signed.
#   build-msi.sh STAGE win32|win64 VERSION OUT.msi [CERT KEY]
set -euo pipefail
stage=$1 target=$2 version=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
case "$target" in
  win32) arch=x86 programfiles=ProgramFilesFolder win64=no ;;
  win64) arch=x64 programfiles=ProgramFiles64Folder win64=yes ;;
  *) echo "usage: build-msi.sh STAGE win32|win64 VERSION OUT.msi [CERT KEY]" >&2; exit 2 ;;
esac
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
# wixl takes the files' sources relative to where it runs.
(cd "$stage" && wixl -a "$arch" -D Version="$version" -D ProgramFiles="$programfiles" \
  -D Win64="$win64" -o "$out" "$here/vlqx7310.wxs")
if [ $# -ge 6 ]; then
  osslsigncode sign -certs "$5" -key "$6" -h sha256 -n "VLQX7310" -in "$out" -out "$out.signed" \
    > /dev/null
  mv "$out.signed" "$out"
fi
