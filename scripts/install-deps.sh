#!/usr/bin/env bash
# Brings what a fresh Debian 12 machine lacks for building and testing both targets.
# Idempotent: installs only packages that are missing.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

pkgs=(cmake ninja-build g++ nlohmann-json3-dev libstb-dev googletest libgtest-dev
      g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386
      g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
      libgtk-4-dev xvfb xauth xdotool python3-pyatspi imagemagick librsvg2-bin clang libclang-rt-14-dev
      python3 mono-mcs mono-runtime lld llvm util-linux  # C interface: bindings and hosts
      nuget unzip  # the .NET binding's package and its check
      python3-venv python3-setuptools python3-wheel python3-pip mypy  # the Python wheel
      patchelf binutils  # its manylinux libraries and their check (readelf)
      libcli11-dev libutfcpp-dev pkg-config  # the demo's options and texts; the package's test
      libgcrypt20-dev libgcrypt-mingw-w64-dev age minisign openssl  # evidence; its checkers
      zlib1g-dev libz-mingw-w64-dev libksba-dev libksba-mingw-w64-dev  # the PDF signature
      qpdf poppler-utils ghostscript libnss3-tools  # its checkers and test PDFs,
      libtasn1-doc  # among them one that pdfTeX made
      osslsigncode msitools wixl  # Windows deployment: Authenticode, the MSI
      clang-format git)  # the format check of changed lines
for p in "${pkgs[@]}"; do have "$p" || need+=("$p"); done
[ ${#need[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
