#!/usr/bin/env bash
# The test command: installs what is missing, builds the plain and the
# sanitizer configurations, and runs every test (DDS tests inside the
# isolated runner). Exits non-zero when anything fails; the output ends with
# one line per stage (result and seconds) and "N passed, N failed" over stages.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

stage() { echo; echo "=== $* ==="; }

# Before any build, so that an include out of place fails within a second.
stage "layering: includes only from the layers below"
python3 scripts/check-layers.py || exit 1

bash scripts/install-deps.sh || exit 1

status=0
results=()
passed=0
failed=0
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# run_stage <title> <command...>: runs one stage and records its result. A
# failed stage names its failed tests again under its summary line, so that
# the last lines of the output alone tell what failed.
run_stage() {
  local title=$1; shift
  local start=$SECONDS log="$logs/stage"
  stage "$title"
  "$@" 2>&1 | tee "$log"
  if ((PIPESTATUS[0] == 0)); then
    results+=("$(printf 'ok     %5d s  %s' $((SECONDS - start)) "$title")")
    passed=$((passed + 1))
  else
    results+=("$(printf 'FAILED %5d s  %s' $((SECONDS - start)) "$title")")
    failed=$((failed + 1))
    status=1
    # The tests that failed: ctest's lines, else GoogleTest's (a program run
    # by itself), and unittest's.
    local line names
    names=$(grep -E '\*\*\*(Failed|Timeout|Exception|Not Run)' "$log" | sed -E 's/^[0-9]+\/[0-9]+ Test +#[0-9]+: //; s/ \.{3,}/ /')
    [[ -n "$names" ]] || names=$(grep -E '^\[  FAILED  \] [^0-9].* \([0-9]+ ms\)$' "$log")
    names+=$'\n'$(grep -E '^(FAIL|ERROR): |sanitizer report' "$log")
    while IFS= read -r line; do
      [[ -n "$line" ]] && results+=("         ${line}")
    done < <(sort -u <<<"$names" | head -n 20)
  fi
}
summary() {
  stage "summary"
  printf '%s\n' "${results[@]}"
  echo "$passed passed, $failed failed"
}
# A build that fails leaves nothing to test.
run_build() { run_stage "$@" || true; ((failed == 0)) || { summary; exit 1; }; }

run_build "build: address and undefined-behaviour sanitizers" \
  configure_and_build build-asan -DORVANE_SANITIZE=address,undefined -DORVANE_BUILD_PYTHON=ON "${SANITIZER_BUILD_ARGS[@]}"
run_build "build: release" configure_and_build build

# The sanitizers' options are compiled into the programs
# (cmake/sanitizer_defaults.cpp), so a run by hand behaves as this one.

run_stage "tests: address and undefined-behaviour sanitizers" \
  scripts/isolated.sh ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 300

# The interpreter is no program of ours: python-tests.sh preloads the runtime
# and sets the options for it, and fails on any report.
run_stage "tests: Python modules under the address and undefined-behaviour sanitizers" \
  scripts/python-tests.sh build-asan

if [[ -s scripts/tsan-tests.txt ]]; then
  run_stage "build and tests: thread sanitizer" scripts/tsan.sh
fi

if [[ -x scripts/fuzz.sh ]]; then
  run_stage "fuzz: message decoding under the address sanitizer" scripts/fuzz.sh
fi

run_stage "benchmarks (brief)" scripts/run-benchmarks.sh --brief

# The Python tests include the demo (tests/python/test_demo.py).
run_stage "tests: Python modules" scripts/python-tests.sh build

run_stage "tests: release" \
  scripts/isolated.sh ctest --test-dir build -j "$JOBS" --output-on-failure --timeout 300

summary
exit $status
