#!/usr/bin/env bash
# The main job: installs what is missing, builds the library, its companion and the demo host
# natively, and runs one whole signing session with the simulated pad. The presence probe counts
# every process of the companion's name on the machine, so the demo runs in a PID namespace of
# its own where one may be made (as root, else as root of a user namespace) and says which.
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  shift
  # PID 1 of the namespace: bash reaps the companion once it has gone.
  "$@" &
  wait $!
  exit $?
fi
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
cmake --preset native > /dev/null
# Only what the demo runs (the demo builds the library first): the tests' and benchmarks' targets
# are the test command's to build.
cmake --build --preset native -j "$(nproc)" --target demo companion
cd build/native/bin/product

runtime=$(mktemp -d "${TMPDIR:-/tmp}/vlqx-demo-XXXXXX")
trap 'rm -rf "$runtime"' EXIT
# In a namespace of its own a process id is not unique on the machine, so neither are names
# made from one in the shared temporary folder.
export TMPDIR=$runtime
isolated=()
for user in "" -r; do
  if unshare $user -p -f --mount-proc true 2>/dev/null; then
    isolated=(unshare $user -p -f --mount-proc bash "$root/scripts/run-demo.sh" --inside)
    echo "run-demo: the demo runs in a PID namespace of its own${user:+ (in a user namespace)}:" \
      "no other process of the companion's name can make its start fail"
    break
  fi
done
if [ ${#isolated[@]} -eq 0 ]; then
  echo "run-demo: no PID namespace may be made here: the demo runs among this machine's" \
    "processes, and a process named Velsig_WPF_Wrapper.exe anywhere on it makes the start" \
    "fail with 21 (the demo then names it)"
fi
status=0
"${isolated[@]}" ./demo --type 2 --out signatures "$@" || status=$?
if [ "${status}" -eq 0 ]; then
  echo "The signature image is in $PWD/signatures/ (the .png file named above)."
fi
exit "${status}"
