#!/bin/sh
# Runs the tool under valgrind's memcheck against the stand-in with the given
# number of GPUs: no memory error, no leak (the driver library that the tool
# keeps loaded until it ends is still reachable, which is no leak), the
# driver version line alone, and one setting call per GPU up to 64.
# Usage: memcheck.sh VALGRIND TOOL STANDIN_DIRECTORY GPUS
set -u
valgrind=$1 tool=$2 standin=$3 gpus=$4
record=$(mktemp)
trap 'rm -f "$record"' EXIT
output=$(LD_LIBRARY_PATH="$standin" NVAPI_STANDIN="gpus=$gpus" NVAPI_STANDIN_LOG="$record" \
  "$valgrind" --quiet --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
  "$tool")
status=$?
expected=$((gpus < 64 ? gpus : 64))
calls=$(grep -c '^NvAPI_GPU_SetPowerMizerInfo ' "$record")
failed=0
[ "$status" -eq 0 ] || { echo "memcheck exit status $status"; failed=1; }
[ "$output" = "Driver version: 53741" ] || { echo "unexpected output: $output"; failed=1; }
[ "$calls" -eq "$expected" ] || { echo "$calls setting calls, expected $expected"; failed=1; }
[ "$failed" -eq 0 ] && echo "memcheck clean with $gpus GPUs: $calls setting calls"
exit "$failed"
