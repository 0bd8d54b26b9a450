"""orvaneqelm.SelfCollisionMonitor against two simulated arms standing 0.6 m
apart: arguments, the running monitor stopping both arms as they lean toward
each other, and the pair kept alive while a monitor runs."""
import faulthandler
import gc
import math
import unittest
import weakref

import support
from orvanezkt import Mode
import orvaneqelm
from orvaneqelm import SelfCollisionMonitor

TRANSLATIONS = ([0.0, 0.0, 0.0], [0.6, 0.0, 0.0])
ALREADY_RUNNING = ("[orvane::qelm::SelfCollisionMonitor::Start] "
                   "The collision monitor is already started and running")


def lean_toward_each_other(pair):
    """Joint position mode, then the second joints tilt the arms together."""
    assert support.switch_mode(pair, Mode.NRT_JOINT_POSITION)
    lean = ([0.0, 0.6] + [0.0] * 5, [0.0, -0.6] + [0.0] * 5)
    zeros = ([0.0] * 7, [0.0] * 7)
    pair.SendJointPosition(lean, zeros, ([0.5] * 7, [0.5] * 7), ([1.0] * 7, [1.0] * 7))


class MonitorTestCase(support.PairTestCase):
    """The monitor downloads the arms' meshes into the current folder: each
    class works in a temporary one."""

    translations = TRANSLATIONS

    @classmethod
    def setUpClass(cls):
        cls.enterClassContext(support.temporary_working_dir())
        super().setUpClass()


class SelfCollisionMonitorTest(MonitorTestCase):
    def test_arguments(self):
        self.assertIn("loop_interval_ms: int = 10", SelfCollisionMonitor.Start.__doc__)
        monitor = SelfCollisionMonitor(self.pair, ("link0", "link7"))
        self.assertEqual(repr(monitor), "<orvaneqelm.SelfCollisionMonitor>")
        monitor.SetMinDistance(1)  # an int is taken as a float
        cases = {
            "negative interval": lambda: monitor.Start(-1),
            "float interval": lambda: monitor.Start(2.5),
            "str for skipped_links": lambda: SelfCollisionMonitor(self.pair, "link0"),
            "SetMinDistance by keyword": lambda: monitor.SetMinDistance(min_distance=0.1),
            "None for the pair": lambda: SelfCollisionMonitor(None),
        }
        for name, call in cases.items():
            with self.subTest(name), self.assertRaises(TypeError):
                call()

    def test_start_twice_and_the_stop_on_approach(self):
        monitor = SelfCollisionMonitor(self.pair)
        monitor.Start()
        with self.assertRaises(RuntimeError) as raised:
            monitor.Start()
        self.assertEqual(str(raised.exception), ALREADY_RUNNING)
        lean_toward_each_other(self.pair)  # the first thread goes on guarding
        self.assertTrue(support.wait_until(lambda: self.pair.mode() == (Mode.IDLE, Mode.IDLE)))
        tilt = [s.link_position[1] for s in self.pair.states()]
        self.assertLess(tilt[0], 0.6)  # stopped on the way
        monitor.Stop()


def tool_in_world(pair, arm):
    pose = pair.states()[arm].tcp_pose
    return [pose[i] + TRANSLATIONS[arm][i] for i in range(3)]


class CartesianApproachTest(MonitorTestCase):
    """Cartesian commands move the arms' links with their tools, so the
    monitor, which watches the links, stops tools driven at each other."""

    APART = ([0.15, 0.3, 0.5, 1.0, 0.0, 0.0, 0.0], [0.45, 0.3, 0.5, 1.0, 0.0, 0.0, 0.0])

    def place_apart(self):
        assert support.switch_mode(self.pair, Mode.NRT_CARTESIAN_MOTION_FORCE)
        self.pair.SendCartesianMotionForce(poses=self.APART, max_linear_vel=(0.25, 0.25))
        self.assertTrue(support.wait_until(lambda: all(
            math.dist(tool_in_world(self.pair, arm), self.APART[arm][:3]) < 0.002
            for arm in (0, 1)), timeout=20.0))

    def test_tools_driven_at_each_other_are_stopped_before_they_meet(self):
        left, right = self.APART
        cases = {  # the targets and speeds of the two tools
            "both at 0.2 m/s": ((right, left), (0.2, 0.2)),
            "both at 1.0 m/s": ((right, left), (1.0, 1.0)),
            "left at 0.5 m/s, right holding": ((right, right), (0.5, 0.5)),
        }
        for name, (poses, speeds) in cases.items():
            with self.subTest(name):
                self.place_apart()
                monitor = SelfCollisionMonitor(self.pair)
                monitor.SetMinDistance(0.05)
                monitor.Start()
                try:
                    self.pair.SendCartesianMotionForce(poses=poses, max_linear_vel=speeds)
                    self.assertTrue(support.wait_until(
                        lambda: self.pair.mode() == (Mode.IDLE, Mode.IDLE), timeout=20.0))
                    apart = math.dist(tool_in_world(self.pair, 0), tool_in_world(self.pair, 1))
                    self.assertLess(apart, 0.25)  # they did approach
                    self.assertGreater(apart, 0.02)
                finally:
                    monitor.Stop()


class EndingTest(MonitorTestCase):
    def test_stop_and_del_do_not_wait_out_a_long_interval(self):
        """The first cycle stops the leaning arms; the monitor then sleeps
        until the next one. Stop and del hold the interpreter lock until the
        thread has ended, so the guard against sleeping out the interval
        works outside it: it ends the run."""
        lean_toward_each_other(self.pair)
        self.assertTrue(support.wait_until(
            lambda: all(s.link_position[1] ** 2 > 0.5 ** 2 for s in self.pair.states())))
        for interval, ending in ((20000, "Stop"), (20000, "del"), (4294967295, "Stop")):
            with self.subTest(interval=interval, ending=ending):
                assert support.switch_mode(self.pair, Mode.NRT_JOINT_POSITION)
                monitor = SelfCollisionMonitor(self.pair)
                monitor.Start(interval)
                self.assertTrue(support.wait_until(
                    lambda: self.pair.mode() == (Mode.IDLE, Mode.IDLE)))
                faulthandler.dump_traceback_later(10, exit=True)
                try:
                    if ending == "Stop":
                        monitor.Stop()
                    del monitor
                finally:
                    faulthandler.cancel_dump_traceback_later()


class KeepAliveTest(unittest.TestCase):
    def test_a_running_monitor_keeps_its_pair(self):
        left, right = support.next_serial(), support.next_serial()
        with support.SimServer([left, right]), support.temporary_working_dir():
            pair = orvaneqelm.RobotPair((left, right), TRANSLATIONS)
            watch = weakref.ref(pair)
            monitor = SelfCollisionMonitor(robot_pair=pair, skipped_links=[])
            monitor.Start(loop_interval_ms=5)
            del pair
            gc.collect()
            self.assertIsNotNone(watch())
            lean_toward_each_other(watch())
            self.assertTrue(support.wait_until(
                lambda: watch().mode() == (Mode.IDLE, Mode.IDLE)))
            del monitor
            gc.collect()
            self.assertIsNone(watch())
