#!/usr/bin/env bash
# own_namespace.sh: runs one test program that starts companions in a PID namespace and temporary
# folder of its own, so the presence probe sees neither other tests' companions (of this run or
# another) nor any stray process of the companion's name.
#
#   own_namespace.sh LOCK_FILE PROGRAM [ARGUMENTS...]
# Where no PID namespace may be made (unshare refused, even with a user namespace), it says so
# and runs the program without one, one such program at a time per LOCK_FILE.
set -uo pipefail

if [ "${1:-}" = --inside ]; then
  shift
  # PID 1 of the namespace: bash reaps the orphaned companions while it waits, and when it
  # ends the kernel ends whatever is left in the namespace.
  "$@" &
  wait $!
  exit $?
fi

lock=$1
shift
runtime=$(mktemp -d "${TMPDIR:-/tmp}/vlqx-run-XXXXXX") || exit 1
trap 'rm -rf "$runtime"' EXIT
# Its temporary files too: in a namespace of its own a program's process id is not unique.
export TMPDIR=$runtime

for user in "" -r; do
  if unshare $user -p -f --mount-proc true 2>/dev/null; then
    unshare $user -p -f --mount-proc bash "$0" --inside "$@"
    exit $?
  fi
done
echo "own_namespace.sh: unshare may not make a PID namespace here; $(basename "$1") runs" \
  "without one, one companion test at a time in this build tree, and a companion of another" \
  "run on this machine can fail it" >&2
exec 9>"$lock"
flock 9
"$@"
