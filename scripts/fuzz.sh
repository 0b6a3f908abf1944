#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan + UBSan) and runs each one listed in the
# build tree's fuzz_targets.txt for the given number of seconds (default 10), starting from its
# seed corpus in fuzz/corpus/<target>/. Inputs it finds go to build/fuzz/corpus/<target>/, crash
# inputs to build/fuzz/artifacts/; the seeds in the repository are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
# Optimised a little: twice the executions per second of -O0, and assertions stay on.
cmake --preset fuzz -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" > /dev/null
cmake --build --preset fuzz --target fuzz_targets -j "$(nproc)"
mkdir -p build/fuzz/artifacts build/fuzz/logs
while read -r target; do
  [ -n "${target}" ] || continue
  echo "=== fuzz ${target} (${seconds} s)"
  mkdir -p "build/fuzz/corpus/${target}" "fuzz/corpus/${target}"
  log="build/fuzz/logs/${target}.log"
  status=0
  "build/fuzz/bin/${target}" -max_total_time="${seconds}" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/${target}-" \
    "build/fuzz/corpus/${target}" "fuzz/corpus/${target}" > "${log}" 2>&1 || status=$?
  grep -E '^#[0-9]+.*DONE|^stat::(number_of_executed_units|average_exec_per_sec)' "${log}" || true
  if [ "${status}" -ne 0 ]; then
    tail -n 40 "${log}"
    echo "fuzz ${target} failed (${status}); the input is in build/fuzz/artifacts/"
    exit 1
  fi
done < build/fuzz/fuzz_targets.txt
echo "all fuzz runs passed"
