#!/usr/bin/env bash
# Fuzzes every message type support's deserialize for a fixed number of
# inputs per type, under the address and undefined-behaviour sanitizers,
# starting from the golden payloads. Exits non-zero on any crash or report.
#   FUZZ_RUNS: inputs per type (default 50000)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

RUNS=${FUZZ_RUNS:-50000}
BUILD=${FUZZ_BUILD:-build-fuzz}  # another folder keeps a private run apart

configure "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_BENCH=OFF \
  -DORVANE_SANITIZE=address,undefined,fuzzer-no-link || exit 1
cmake --build "$ROOT/$BUILD" -j "$JOBS" --target fuzz_msgs_deserialize msgs_fuzz_seeds || exit 1

fuzzer=$ROOT/$BUILD/fuzz/fuzz_msgs_deserialize
seeds=$ROOT/$BUILD/fuzz-seeds
work=$ROOT/$BUILD/fuzz-work
artifacts=$ROOT/$BUILD/fuzz-artifacts
rm -rf "$seeds" "$work"
mkdir -p "$work" "$artifacts"
"$ROOT/$BUILD/fuzz/msgs_fuzz_seeds" "$seeds" || exit 1

# Sanitizer options: compiled in (cmake/sanitizer_defaults.cpp).

status=0
for dir in "$seeds"/*/; do
  type=$(basename "$dir")
  mkdir -p "$work/$type"
  echo "--- $type: $RUNS inputs"
  if ! ORVANE_FUZZ_TYPE=$type "$fuzzer" -runs="$RUNS" -seed=1 -max_len=8192 -rss_limit_mb=2048 \
      -print_final_stats=0 -artifact_prefix="$artifacts/" "$work/$type" "$dir" >"$work/$type.log" 2>&1; then
    tail -n 40 "$work/$type.log" >&2
    echo "fuzzing $type failed" >&2
    status=1
  fi
done
exit $status
