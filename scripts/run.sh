#!/usr/bin/env bash
# The run command: installs what is missing, builds what the demo needs, and
# runs the Python dual-arm demo against simulated controllers inside the
# isolated runner.
#   bash scripts/run.sh [PROGRAM]
# PROGRAM (a .py file or an executable) runs in place of the demo, against
# the same simulated arms and object (examples/demo.sh), in this folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
here=$PWD
program=${1:-}
if [[ -n "$program" && ! -f "$program" ]]; then
  echo "run: no program $program" >&2
  exit 2
fi
cd "$ROOT"

# What the demo runs; the tests are built by scripts/test.sh, the benchmarks
# by scripts/run-benchmarks.sh.
DEMO_TARGETS=(orvane_sim_server orvanezkt orvaneqelm)

echo "run: checking the Debian packages it needs (installs any that are missing) ..."
bash scripts/install-deps.sh
python=$(find_python313)
echo "run: configuring the release build in build/ ..."
configure build
echo "run: building ${DEMO_TARGETS[*]} (minutes the first time: some 5 minutes of processor time; seconds afterwards) ..."
cmake --build build -j "$JOBS" --target "${DEMO_TARGETS[@]}"
echo "run: starting ${program:-the demo}"
echo
# The program's working folder is the caller's: the collision monitor writes
# its mesh folders there.
cd "$here"
exec "$ROOT/scripts/isolated.sh" bash "$ROOT/examples/demo.sh" "$ROOT/build" "$python" ${program:+"$program"}
