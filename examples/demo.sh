#!/usr/bin/env bash
# The dual-arm demo: a simulated controller for two arms (not enabled at start)
# in one process, with a simulated object between their tool points, and the
# Python program examples/dual_arm_demo.py driving them. Runs inside the
# isolated runner (scripts/run.sh starts it there).
#   bash examples/demo.sh <build dir> <python3.13> [PROGRAM]
# PROGRAM, in place of the demo, gets the two serial numbers as its arguments:
# a .py file runs under <python3.13> with the build's modules on its path,
# anything else as a command.
set -euo pipefail
usage="usage: demo.sh <build dir> <python3.13> [PROGRAM]"
build=$(cd "${1:?$usage}" && pwd)
python=${2:?$usage}
server="$build/sim/orvane_sim_server"
program=${3:-"$(dirname "${BASH_SOURCE[0]}")/dual_arm_demo.py"}
left=Talvo4-1001
right=Talvo4-1002

for p in "$server" "$build"/python/orvanezkt.cpython-313-*.so "$build"/python/orvaneqelm.cpython-313-*.so; do
  [[ -e "$p" ]] || { echo "demo: $p is missing; build first" >&2; exit 1; }
done
[[ -f "$program" ]] || { echo "demo: no program $program" >&2; exit 1; }
[[ "$program" == */* ]] || program=./$program  # a file here, not a command on PATH

# The object: a spring of 1000 N/m whose rest length is the distance between
# the demo's two grasp poses; the right arm's base stands 0.6 m along x.
log=$(mktemp)
pid=
stop_server() {
  if [[ -n "$pid" ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -f "$log"
}
trap stop_server EXIT  # before the server starts: the log goes whatever happens
# The controller runs in a session of its own, out of the terminal's reach: a
# Ctrl-C meant for the program reaches the program alone, whose clean-up (say a
# `finally: pair.Stop()`) then still finds its arms; stop_server ends it after
# the program. Its standard input is a pipe that only this script holds (bash
# keeps coproc pipes from the commands it runs): with --control, end of input
# stops it, so it goes with the script even when the script is killed outright.
# setsid execs it (without job control the coproc leads no process group), so
# $COPROC_PID is the controller's.
coproc setsid "$server" --control --joints 7 --not-enabled --held-object 1000,0.30,0,0,0,0.6,0,0 \
  "$left" "$right" >"$log" 2>&1
pid=$COPROC_PID

echo "demo: starting the simulated controller for $left and $right ..."
for _ in $(seq 100); do
  if grep -q "ready $left" "$log" && grep -q "ready $right" "$log"; then break; fi
  kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; echo "demo: simulated controller exited" >&2; exit 1; }
  sleep 0.1
done
if ! grep -q "ready $right" "$log"; then
  cat "$log" >&2
  echo "demo: simulated controller not ready" >&2
  exit 1
fi
echo "demo: simulated controller ready"
echo

if [[ "$program" == *.py ]]; then
  PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" "$python" -B "$program" "$left" "$right"
else
  "$program" "$left" "$right"
fi

echo
echo "demo: stopping the simulated controller"
