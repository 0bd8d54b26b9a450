#!/usr/bin/env bash
# Runs every benchmark binary of the release build inside the isolated runner.
#   --brief: a short run each, as CI does; otherwise the full measurement
#   (a few minutes: each round-trip comparison runs 10 s). Latencies are in
#   microseconds; the ratios compare medians of calls made side by side.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
args=()
if [[ "${1:-}" == --brief ]]; then
  args+=(--benchmark_min_time=0.01)
  # The round-trip comparisons run 10 s each in a full run, for ratios that
  # repeat from run to run; the brief run only checks that they work.
  export ORVANE_BENCH_ROUND_TRIP_SECONDS=0.05
fi
echo "note: \"Library was built as DEBUG\" below is printed by Debian's packaged Google Benchmark"
echo "      library itself; it does not refer to this project's build, which is Release."
status=0
shopt -s nullglob
for b in build/bench/bench_*; do
  [[ -x "$b" && -f "$b" ]] || continue
  echo "--- $b"
  scripts/isolated.sh "$b" "${args[@]}" || { echo "benchmark $b failed" >&2; status=1; }
done
if compgen -G "build/bench/python/orvane_bench_native*.so" >/dev/null && python=$(find_python313); then
  echo "--- bench/python/bench_pair.py"
  scripts/isolated.sh "$python" -B bench/python/bench_pair.py build "$@" || {
    echo "benchmark bench/python/bench_pair.py failed" >&2; status=1; }
fi
exit $status
