"""A first dual-arm program with orvaneqelm.

    python3.13 examples/dual_arm_demo.py LEFT_SERIAL RIGHT_SERIAL

Connects to the two arms' controllers (scripts/run.sh starts two simulated
ones and runs this), enables them, guards them with the self-collision
monitor, moves them, grasps an object with both grippers, carries it under
tension, and finally drives the arms toward each other to show the monitor
stopping them. Each step says what it does.
"""
import math
import os
import sys
import tempfile
import time

import orvanezkt  # registers the single-arm types (Mode, RobotInfo, ...): import it first
from orvanezkt import Mode
import orvaneqelm
from orvaneqelm import (BimanualPrimitives, GripperPair, ReferenceArm, RobotPair,
                        SelfCollisionMonitor)

# The right arm's base stands 0.6 m from the left arm's along x. Poses given
# to the pair are in the common world frame: [x, y, z, qw, qx, qy, qz].
TRANSLATIONS = ([0.0, 0.0, 0.0], [0.6, 0.0, 0.0])
# Where the grippers take the object: 30 cm apart, facing along x.
GRASP = ([0.15, 0.3, 0.5, 1.0, 0.0, 0.0, 0.0], [0.45, 0.3, 0.5, 1.0, 0.0, 0.0, 0.0])
START = time.monotonic()


def say(text):
    print(f"[{time.monotonic() - START:6.2f} s] {text}", flush=True)


def step(number, text):
    print(flush=True)
    say(f"Step {number}: {text}")


def wait_for(condition, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"gave up waiting for {what}")
        time.sleep(0.02)


def world_position(pair, arm):
    """Where an arm's tool is, in the world frame (the arms report their own frame)."""
    pose = pair.states()[arm].tcp_pose
    return [pose[i] + TRANSLATIONS[arm][i] for i in range(3)]


def show_positions(pair):
    for arm, side in enumerate(("left", "right")):
        x, y, z = world_position(pair, arm)
        say(f"  {side} tool at x={x:+.3f} y={y:+.3f} z={z:+.3f} m")


def show_grippers(grippers):
    for side, states in zip(("left", "right"), grippers.states()):
        say(f"  {side} gripper: width {states.width:.3f} m, force {states.force:.1f} N")


def left_pull(pair):
    """The force of the object on the left arm's tool, in newtons."""
    return math.hypot(*pair.states()[0].ext_wrench_in_world[:3])


def main(left_sn, right_sn):
    step(1, f"connect to the arm pair {left_sn} (left) and {right_sn} (right)")
    pair = RobotPair((left_sn, right_sn), translations_in_world=TRANSLATIONS)
    for side, info, status, mode in zip(("left", "right"), pair.info(),
                                        pair.operational_status(), pair.mode()):
        say(f"  {side}: {info.model_name} {info.serial_number}, {info.DoF} joints, "
            f"controller {info.server_version}; status {status.name}, mode {mode.name}")
    show_positions(pair)

    step(2, "enable both arms")
    pair.Enable()
    wait_for(pair.operational, "both arms to be operational")
    say(f"  operational: {pair.operational()}, faults: {pair.which_fault()}")

    step(3, "start the self-collision monitor (stops both arms below 5 cm)")
    # It downloads both arms' collision meshes into ./L_coll_meshes and
    # ./R_coll_meshes: the demo works in a folder of its own (see the end).
    monitor = SelfCollisionMonitor(pair)
    monitor.SetMinDistance(0.05)
    monitor.Start()
    say("  the monitor checks the distance between the arms every 10 ms")

    step(4, "switch to Cartesian motion and bring both tools to the object")
    pair.SwitchMode(Mode.NRT_CARTESIAN_MOTION_FORCE)
    wait_for(lambda: pair.mode() == (Mode.NRT_CARTESIAN_MOTION_FORCE,) * 2, "the new mode")
    say(f"  modes: {[m.name for m in pair.mode()]}")
    pair.SendCartesianMotionForce(poses=GRASP, max_linear_vel=(0.2, 0.2))
    for arm in (0, 1):
        wait_for(lambda: math.dist(world_position(pair, arm), GRASP[arm][:3]) < 0.002,
                 "the grasp poses")
    show_positions(pair)

    step(5, "grasp the object with both grippers")
    grippers = GripperPair(pair)
    grippers.Enable(("Gripper", "Gripper"))
    grippers.Init()
    grippers.Grasp((20.0, 20.0))
    # Grasp returns once the command is accepted: the fingers close afterwards.
    wait_for(lambda: all(s.force > 0 and not s.is_moving for s in grippers.states()),
             "the grippers to hold the object")
    show_grippers(grippers)

    step(6, "carry the object 10 cm up under 10 N of tension, led by the left arm")
    target = [0.15, 0.3, 0.6, 1.0, 0.0, 0.0, 0.0]
    BimanualPrimitives(pair).MoveTensioned(ReferenceArm.LEFT, target, tension_force=10.0,
                                           linear_vel=0.1, angular_vel=0.5)
    say(f"  the left tool is within 5 mm of the target; the left arm feels "
        f"{left_pull(pair):.1f} N from the object")
    show_positions(pair)
    opened = 0.08
    grippers.Move((opened, opened), (0.05, 0.05), (20.0, 20.0))
    # As Grasp, Move returns once the command is accepted: wait until both stand open.
    wait_for(lambda: all(abs(s.width - opened) < 0.001 and not s.is_moving
                         for s in grippers.states()), "the grippers to open")
    show_grippers(grippers)
    say("  grippers opened: object released")
    say(f"  the left arm feels {left_pull(pair):.1f} N from the object")

    step(7, "lean the arms toward each other: the monitor must stop them")
    pair.SwitchMode(Mode.NRT_JOINT_POSITION)
    wait_for(lambda: pair.mode() == (Mode.NRT_JOINT_POSITION,) * 2, "joint position mode")
    # The second joint of each arm tilts it toward the other arm; the other
    # joints go back to zero from where the grasp left them.
    lean = ([0.0, 0.6, 0.0, 0.0, 0.0, 0.0, 0.0], [0.0, -0.6, 0.0, 0.0, 0.0, 0.0, 0.0])
    zeros = ([0.0] * 7, [0.0] * 7)
    pair.SendJointPosition(lean, zeros, ([0.3] * 7, [0.3] * 7), ([1.0] * 7, [1.0] * 7))
    say("  both arms lean in at 0.3 rad/s ...")
    wait_for(lambda: pair.mode() == (Mode.IDLE, Mode.IDLE), "the monitor to stop the arms")
    tilt = [states.link_position[1] for states in pair.states()]
    say(f"  stopped by the monitor: both arms IDLE, their second joints at {tilt[0]:+.2f} and"
        f" {tilt[1]:+.2f} rad on the way to {lean[0][1]:+.2f} and {lean[1][1]:+.2f}")

    step(8, "shut down")
    monitor.Stop()
    grippers.Stop()
    del monitor, grippers, pair
    say("  done")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    # A temporary folder of its own, removed at the end.
    with tempfile.TemporaryDirectory(prefix="orvane-demo-") as work:
        os.chdir(work)
        sys.exit(main(sys.argv[1], sys.argv[2]))
