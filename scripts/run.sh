#!/usr/bin/env bash
# The run command: installs what is missing, builds what the demo needs, and
# runs the Python dual-arm demo against simulated controllers inside the
# isolated runner.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

# What the demo runs; the tests and benchmarks are built by scripts/test.sh.
DEMO_TARGETS=(orvane_sim_server orvanezkt orvaneqelm)

echo "run: checking the Debian packages it needs (installs any that are missing) ..."
bash scripts/install-deps.sh
python=$(find_python313)
echo "run: configuring the release build in build/ ..."
configure build
echo "run: building ${DEMO_TARGETS[*]} (about a minute the first time, seconds afterwards) ..."
cmake --build build -j "$JOBS" --target "${DEMO_TARGETS[@]}"
echo "run: starting the demo"
echo
exec scripts/isolated.sh bash examples/demo.sh "$ROOT/build" "$python"
