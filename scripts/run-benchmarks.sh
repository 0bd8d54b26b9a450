#!/usr/bin/env bash
# Runs every benchmark binary of the release build inside the isolated runner.
#   --brief: a short run each, as CI does; otherwise the full measurement.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
args=()
[[ "${1:-}" == --brief ]] && args+=(--benchmark_min_time=0.01)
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
