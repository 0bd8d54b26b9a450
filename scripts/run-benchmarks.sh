#!/usr/bin/env bash
# Builds and runs every benchmark of a release build inside the isolated runner.
#   scripts/run-benchmarks.sh [--brief] [build dir, default build]
#   --brief: a short run each, as CI does; otherwise the full measurement
#   (a few minutes: each round-trip comparison runs 10 s). Latencies are in
#   microseconds; the ratios compare medians of calls made side by side.
# Fails when the benchmarks cannot be built, none ran, or one failed: exited
# non-zero, or reported an error (Google Benchmark prints "ERROR OCCURRED"
# for a benchmark that gave up and still exits 0).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
usage="usage: scripts/run-benchmarks.sh [--brief] [build dir]"
build=build
brief=()
for arg in "$@"; do
  case $arg in
    --brief) brief=(--brief) ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done
args=()
if ((${#brief[@]})); then
  args+=(--benchmark_min_time=0.01)
  # The round-trip comparisons run 10 s each in a full run, for ratios that
  # repeat from run to run; the brief run only checks that they work.
  export ORVANE_BENCH_ROUND_TRIP_SECONDS=0.05
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "run-benchmarks: $build is not configured; bash scripts/run.sh or bash scripts/test.sh configures it" >&2
  exit 1
fi
# The run command builds only what the demo needs.
echo "run-benchmarks: building the benchmarks in $build ..."
cmake --build "$build" -j "$JOBS" --target orvane_benchmarks || {
  echo "run-benchmarks: could not build the benchmarks in $build (see above; a build configured with -DORVANE_BUILD_BENCH=OFF has none)" >&2
  exit 1
}
echo "note: \"Library was built as DEBUG\" below is printed by Debian's packaged Google Benchmark"
echo "      library itself; it does not refer to this project's build, which is Release."
status=0
ran=0
output=$(mktemp)
trap 'rm -f "$output"' EXIT
# run_benchmark NAME COMMAND...: runs it in the isolated runner, its output
# shown as it comes and kept to look for error reports.
run_benchmark() {
  local name=$1; shift
  echo "--- $name"
  ran=$((ran + 1))
  scripts/isolated.sh "$@" | tee "$output"
  if ((PIPESTATUS[0] != 0)); then
    echo "benchmark $name failed" >&2; status=1
  elif grep -q "ERROR OCCURRED" "$output"; then
    echo "benchmark $name reported an error:" >&2
    grep "ERROR OCCURRED" "$output" >&2
    status=1
  fi
}
shopt -s nullglob
for b in "$build"/bench/bench_*; do
  [[ -x "$b" && -f "$b" ]] || continue
  run_benchmark "$b" "$b" "${args[@]}"
done
if compgen -G "$build/bench/python/orvane_bench_native*.so" >/dev/null && python=$(find_python313); then
  run_benchmark bench/python/bench_pair.py "$python" -B bench/python/bench_pair.py "$build" "${brief[@]}"
fi
if ((ran == 0)); then
  echo "run-benchmarks: no benchmark found in $build/bench" >&2
  exit 1
fi
exit $status
