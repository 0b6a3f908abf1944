#!/usr/bin/env bash
# job_slot.sh: runs a compile or link holding one of the VLQX_JOB_SLOTS slots of the folder
# VLQX_JOB_DIR, so that builds running side by side share one budget of parallel jobs (ninja 1.11
# takes part in no job server). Without VLQX_JOB_DIR it just runs the command.
#   job_slot.sh COMMAND [ARGUMENTS...]   (as CMake's compiler and linker launcher)
[ -n "${VLQX_JOB_DIR:-}" ] || exec "$@"
command=("$@")
slots=${VLQX_JOB_SLOTS:-1}
# The command inherits the locked descriptor: the slot is free again when it ends.
take() {
  exec 9>>"${VLQX_JOB_DIR}/slot$1"
  flock "${@:2}" 9 && return 0
  exec 9>&-
  return 1
}
while :; do
  first=$((RANDOM % slots))
  for ((k = 0; k < slots; k++)); do
    take $(((first + k) % slots)) -n && exec "${command[@]}"
  done
  # Every slot taken: wait in one for a while rather than try them all again at once.
  take $((RANDOM % slots)) -w 1 && exec "${command[@]}"
done
