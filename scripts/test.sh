#!/usr/bin/env bash
# The test command: installs what is missing, builds the plain and the
# sanitizer configurations, and runs every test (DDS tests inside the
# isolated runner). Exits non-zero when anything fails.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

bash scripts/install-deps.sh || exit 1

status=0
stage() { echo; echo "=== $* ==="; }

stage "build: address and undefined-behaviour sanitizers"
configure_and_build build-asan -DORVANE_SANITIZE=address,undefined -DORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
stage "build: release"
configure_and_build build || exit 1

# libfastrtps 2.9 itself frees a builtin reader with a mismatched sized delete
# whenever a participant is deleted; that check would fail every DDS test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:new_delete_type_mismatch=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

stage "tests: address and undefined-behaviour sanitizers"
scripts/isolated.sh ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 300 || status=1

if [[ -s scripts/tsan-tests.txt ]]; then
  stage "build and tests: thread sanitizer"
  scripts/tsan.sh || status=1
fi

if [[ -x scripts/fuzz.sh ]]; then
  stage "fuzz: message decoding under the address sanitizer"
  scripts/fuzz.sh || status=1
fi

stage "benchmarks (brief)"
scripts/run-benchmarks.sh --brief || status=1

stage "tests: Python modules"
scripts/python-tests.sh build || status=1

stage "tests: release"
scripts/isolated.sh ctest --test-dir build -j "$JOBS" --output-on-failure --timeout 300 || status=1
exit $status
