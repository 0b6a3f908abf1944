#!/usr/bin/env bash
# typing_check.sh MYPY CACHE_DIR: mypy over typing_host.py reports an error on each line marked
# "refused" and on no other.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(cd "$here/.." && "$1" --strict --python-version 3.8 --enable-incomplete-feature=Unpack \
        --cache-dir "$2" tests/typing_host.py 2>&1)
errors=$(grep -oE '^tests/typing_host.py:[0-9]+: error' <<<"$out" | cut -d: -f2 | sort -un)
refused=$(grep -n '# refused$' "$here/typing_host.py" | cut -d: -f1 | sort -un)
if [ "$errors" != "$refused" ]; then
  echo "errors on lines [$(echo $errors)], refused lines [$(echo $refused)]:" >&2
  echo "$out" >&2
  exit 1
fi
echo "typing check: each refused line, and no other, is an error"
