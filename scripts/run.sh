#!/usr/bin/env bash
# The run command: installs what is missing, builds, and runs the Python
# dual-arm demo against simulated controllers inside the isolated runner.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
bash scripts/install-deps.sh
configure_and_build build
python=$(find_python313)
exec scripts/isolated.sh bash examples/demo.sh "$ROOT/build" "$python"
