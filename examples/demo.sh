#!/usr/bin/env bash
# Demo: a simulated controller for two arms (not enabled at start) in one
# process; examples/two_arm_link connects one robot link to each, then
# examples/two_robots builds two Robot objects, enables them and switches them
# to a real-time mode, and examples/robot_pair_demo drives both through one
# RobotPair: a joint move, a gripper-pair grasp and a tensioned move of the
# object the arms hold; examples/collision_monitor starts the self-collision
# monitor and drives the right arm toward the left one until the monitor stops
# both. Runs inside the isolated runner (scripts/run.sh starts it there).
#   bash examples/demo.sh <build dir>
set -euo pipefail
build=$(cd "${1:?usage: demo.sh <build dir>}" && pwd)
server="$build/sim/orvane_sim_server"
example="$build/examples/two_arm_link"
robots="$build/examples/two_robots"
pair_demo="$build/examples/robot_pair_demo"
monitor_demo="$build/examples/collision_monitor"
left=Talvo4-1001
right=Talvo4-1002

for p in "$server" "$example" "$robots" "$pair_demo" "$monitor_demo"; do
  [[ -x "$p" ]] || { echo "demo: $p is missing; build first" >&2; exit 1; }
done

log=$(mktemp)
# The arms hold an object between their tool points: a spring of 1000 N/m at
# rest 0.7 m apart, with the bases where robot_pair_demo puts them.
"$server" --joints 7 --not-enabled --held-object 1000,0.7,0,0.35,0,0,-0.35,0 "$left" "$right" >"$log" 2>&1 &
pid=$!
stop_server() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
}
trap stop_server EXIT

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

"$example" "$left" "$right"
echo
"$robots" "$left" "$right"
echo
"$pair_demo" "$left" "$right"
echo
"$monitor_demo" "$left" "$right"

echo
echo "demo: stopping the simulated controller"
