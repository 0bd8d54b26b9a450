#!/usr/bin/env bash
# Runs the Python tests (tests/python) under CPython 3.13 inside the isolated
# runner, against the modules and simulated controller of a build.
#   scripts/python-tests.sh [build dir, default build] [test name pattern...]
# Ends with the line "N passed, N failed"; exits non-zero when a test failed.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
build=${1:-build}
shift || true
python=$(find_python313) || { echo "python-tests: CPython 3.13 not found (see scripts/install-deps.sh)" >&2; exit 1; }
for f in "$build"/python/orvaneqelm.cpython-313-*.so "$build"/python/orvanezkt.cpython-313-*.so "$build/sim/orvane_sim_server"; do
  [[ -e "$f" ]] || { echo "python-tests: $f is missing; build $build first" >&2; exit 1; }
done
exec scripts/isolated.sh "$python" -B tests/python/run_tests.py "$build" "$@"
