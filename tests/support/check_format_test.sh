#!/usr/bin/env bash
# The format check in a small repository of its own: a badly formatted line older than the
# check's commit is left alone, one changed after it fails the check (committed or not), and a
# well formatted change passes.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
cd "${work}"
git init -q .
git config user.email check@example.invalid
git config user.name check
cp "${root}/.clang-format" .
printf 'int  old =1;\n' > old.cpp
git add -A && git commit -q -m old
mkdir scripts && cp "${root}/scripts/check-format.sh" scripts/
printf 'int kept = 1;\n' > new.cpp
git add -A && git commit -q -m "the check"

expect() {  # expect STATUS WHAT: runs the check, whose status must be STATUS
  local status=0
  out=$(bash scripts/check-format.sh 2>&1) || status=$?
  if [ "${status}" -ne "$1" ]; then
    echo "FAIL: $2: status ${status}, not $1" >&2
    printf '%s\n' "${out}" >&2
    exit 1
  fi
}

expect 0 "an old badly formatted line only"
printf 'int kept = 1;\nint  added=2;\n' > new.cpp
expect 1 "a badly formatted line not yet committed"
grep -q 'new.cpp' <<<"${out}" || { echo "FAIL: the file is not named" >&2; exit 1; }
git commit -q -am "bad line"
expect 1 "a badly formatted line committed after the check"
printf 'int kept = 1;\nint added = 2;\n' > new.cpp
expect 0 "the line formatted"
echo "format check: all cases as expected"
