#!/usr/bin/env bash
# The test command: installs what is missing, builds the plain and the
# sanitizer configurations, and runs every test (DDS tests inside the
# isolated runner). Exits non-zero when anything fails.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

stage() { echo; echo "=== $* ==="; }

# Before any build, so that an include out of place fails within a second.
stage "layering: includes only from the layers below"
python3 scripts/check-layers.py || exit 1

bash scripts/install-deps.sh || exit 1

status=0

stage "build: address and undefined-behaviour sanitizers"
configure_and_build build-asan -DORVANE_SANITIZE=address,undefined -DORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
stage "build: release"
configure_and_build build || exit 1

# The sanitizers' options are compiled into the programs
# (cmake/sanitizer_defaults.cpp), so a run by hand behaves as this one.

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
