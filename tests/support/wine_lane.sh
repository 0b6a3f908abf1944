#!/usr/bin/env bash
# wine_lane.sh: runs one test that starts companions (or signs with libgcrypt, whose entropy
# gatherer crashes the server of a prefix where processes start and end meanwhile) in a Wine
# prefix no other such test uses meanwhile, as the presence probe sees every process of its
# prefix.
#
#   wine_lane.sh PREFIX PROGRAM [ARGUMENTS...]
# ctest hands out the run's lanes (PREFIX-lane<id>, made and served by wine_server.sh start) as
# the resource "wineprefix" of the preset's resource file. Run without that file (ctest without
# the preset) a test gets no lane: it runs in PREFIX itself, one such test at a time.
set -uo pipefail
prefix=$1
shift
unset WINEPREFIX
if [[ "${CTEST_RESOURCE_GROUP_0_WINEPREFIX:-}" =~ ^id:([0-9]+), ]]; then
  export VLQX_WINEPREFIX=$prefix-lane${BASH_REMATCH[1]}
  exec "$@"
fi
export VLQX_WINEPREFIX=$prefix
# -o: a Wine process the test started that outlives it must not hold the lock.
exec flock -o "$prefix.lock" "$@"
