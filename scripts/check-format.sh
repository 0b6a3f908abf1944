#!/usr/bin/env bash
# Fails when a C or C++ line changed since BASE is not as .clang-format would have it, and
# prints the change clang-format would make. Lines older than BASE are not looked at.
# BASE: the first argument, else $VLQX_FORMAT_BASE, else the commit that added this script, so
# that a clean clone with its history checks every line changed since the check began.
# Usage: check-format.sh [BASE] (run from anywhere inside the work tree).
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"
base=${1:-${VLQX_FORMAT_BASE:-}}
if [ -z "${base}" ]; then
  base=$(git log --diff-filter=A --format=%H -- scripts/check-format.sh | tail -n 1)
fi
if [ -z "${base}" ] || ! git rev-parse -q --verify "${base}^{commit}" > /dev/null; then
  echo "check-format: no base commit (a shallow clone? give one as the first argument)" >&2
  exit 2
fi
formatter=$(command -v clang-format-diff || command -v clang-format-diff-14 || true)
if [ -z "${formatter}" ]; then
  echo "check-format: clang-format-diff not found (Debian package clang-format)" >&2
  exit 2
fi
changes=$(git diff -U0 --no-color "${base}" -- '*.c' '*.cpp' '*.h' | "${formatter}" -p1)
if [ -n "${changes}" ]; then
  printf '%s\n' "${changes}"
  echo "check-format: lines changed since ${base:0:12} are not clang-formatted" >&2
  exit 1
fi
