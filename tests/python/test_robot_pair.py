"""orvaneqelm.RobotPair against two simulated arms in another process: the
conversions, defaults and errors that the binding adds to the native pair."""
import gc
import unittest

import support
from support import f32
import orvanezkt
from orvanezkt import CoordType, Mode
import orvaneqelm

ZEROS6 = [0.0] * 6
POSE = [0.3, -0.2, 0.5, 1.0, 0.0, 0.0, 0.0]


class RobotPairTest(support.PairTestCase):
    def assertJournalsEmpty(self):
        self.assertEqual(self.both("requests"), ([], []))

    def test_repr_and_members(self):
        self.assertEqual(repr(self.pair), "<orvaneqelm.RobotPair>")
        for name in ("StreamJointTorque", "StreamJointPosition", "StreamCartesianMotionForce"):
            self.assertFalse(hasattr(self.pair, name), name)
        with self.assertRaises(AttributeError):
            self.pair.anything = 1

    def test_queries(self):
        self.sim.command("digital-input", self.right, 3, 1)
        self.assertTrue(support.wait_until(lambda: self.pair.digital_inputs()[1][3]))
        left, right = self.pair.digital_inputs()
        self.assertEqual((len(left), len(right), left[3]), (18, 18, False))

        info = self.pair.info()
        self.assertIsInstance(info, tuple)
        self.assertEqual([i.serial_number for i in info], [self.left, self.right])
        self.assertEqual(self.pair.mode(), (Mode.IDLE, Mode.IDLE))
        states = self.pair.states()
        self.assertIsInstance(states[0], orvanezkt.RobotStates)
        self.assertEqual(len(states[1].link_position), 7)
        flags = {"connected": True, "busy": False, "fault": False, "stopped": True}
        for name, want in flags.items():
            with self.subTest(name):
                self.assertIs(getattr(self.pair, name)(), want)
        pairs = ["which_busy", "which_fault", "reduced", "recovery", "estop_released",
                 "enabling_button_pressed"]
        for name in pairs:
            with self.subTest(name):
                value = getattr(self.pair, name)()
                self.assertIsInstance(value, tuple)
                self.assertEqual([type(v) for v in value], [bool, bool])
        self.assertEqual(self.pair.operational_status(),
                         (orvanezkt.OperationalStatus.READY,) * 2)
        self.assertEqual(self.pair.event_log(), ([], []))

    def test_instances_are_the_same_objects_each_time(self):
        first = self.pair.instances()
        second = self.pair.instances()
        self.assertIs(first[0], second[0])
        self.assertIs(first[1], second[1])
        self.assertIsInstance(first[0], orvanezkt.Robot)
        self.assertEqual(first[1].info().serial_number, self.right)

    def test_arguments_that_do_not_convert_reach_no_arm(self):
        p = self.pair
        cases = {
            "negative int": lambda: p.SetVelocityScale((-1, 1)),
            "int above 32 bits": lambda: p.SetVelocityScale((1, 2**32)),
            "float for int": lambda: p.ClearFault(1.5),
            "pair for one flag": lambda: p.Brake((True, False)),
            "one flag for a pair": lambda: p.Stop(True),
            "pair of one": lambda: p.Stop((True,)),
            "pair of three": lambda: p.StopPlan((True, True, True)),
            "int for Mode": lambda: p.SwitchMode(1),
            "ints for Mode": lambda: p.SwitchMode((1, 1)),
            "mixed plan keys": lambda: p.ExecutePlan((0, "PLAN-Demo")),
            "float plan indices": lambda: p.ExecutePlan((0.0, 1.0)),
            "six numbers for a pose": lambda: p.SendCartesianMotionForce(poses=(POSE[:6], POSE)),
            "str for a list": lambda: p.SetJointInertiaScale(("abc", [1.0] * 7)),
            "negative port": lambda: p.SetDigitalOutputs(({-1: True}, {})),
            "list for a dict": lambda: p.SetDigitalOutputs(([True], {})),
            "value no variant takes": lambda: p.SetGlobalVariables(({"counter": object()}, {})),
            "keyword of a positional": lambda: p.SetVelocityScale(velocity_scale=(1, 1)),
            "unknown keyword": lambda: p.ClearFault(timeout=3),
            "None for a pair": lambda: p.PausePlan(None),
        }
        for name, call in cases.items():
            with self.subTest(name), self.assertRaises(TypeError):
                call()
        self.assertJournalsEmpty()

    def test_native_errors_keep_class_and_text(self):
        p = self.pair
        self.sim.command("fail", self.right, 8)
        cases = [
            ("invalid_argument", lambda: p.SetDigitalOutputs(({18: True}, {})), ValueError,
             "[orvane::qelm::RobotPair::SetDigitalOutputs](first) "
             "Input map contains port index outside the valid range"),
            ("logic_error", lambda: p.Brake(True), RuntimeError,
             "[orvane::qelm::RobotPair::Brake](first) "
             "This function is only available to medical robots"),
            ("runtime_error", lambda: p.SetDigitalOutputs(({1: True}, {2: False})), RuntimeError,
             "[orvane::qelm::RobotPair::SetDigitalOutputs](second) Failed to deliver the request"),
        ]
        for name, call, error, text in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    call()
                self.assertEqual(str(raised.exception), text)

    def test_digital_outputs_by_port(self):
        self.pair.SetDigitalOutputs(({3: True, 17: False}, {0: True}))
        left, right = self.both("requests", 8)
        self.assertEqual(left[0]["ints"], [-1, -1, -1, 1] + [-1] * 13 + [0])
        self.assertEqual(right[0]["ints"], [1] + [-1] * 17)

    def test_global_variables(self):
        # A bool is the variant's int alternative; a float its double one.
        self.pair.SetGlobalVariables(({"counter": True}, {"speed": 2.5, "counter": 7}))
        self.assertEqual(self.sim.command("globals", self.left), {"counter": "1", "speed": "0.5"})
        self.assertEqual(self.sim.command("globals", self.right), {"counter": "7", "speed": "2.5"})
        left, right = self.pair.global_variables()
        self.assertEqual(list(left), ["counter", "speed"])
        self.assertEqual((left["counter"], right["speed"]), (1, 2.5))
        self.assertIsInstance(left["counter"], int)
        self.pair.SetGlobalVariables(({"counter": 0}, {"counter": 0, "speed": 0.5}))

    def test_clear_fault(self):
        self.assertIn("timeout_sec: int = 30", orvaneqelm.RobotPair.ClearFault.__doc__)
        self.assertEqual(self.pair.ClearFault(), (True, True))
        self.assertEqual(self.pair.ClearFault(timeout_sec=0), (False, False))
        self.assertEqual([len(r) for r in self.both("requests", 2)], [2, 2])


class CartesianDefaultsTest(support.PairTestCase):
    """What the defaults of the Cartesian commands put on the wire."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pair.SwitchMode(Mode.NRT_CARTESIAN_MOTION_FORCE)

    def assertFloats(self, got, want):
        self.assertEqual(got, [f32(x) for x in want])

    def test_send_cartesian_motion_force_with_poses_only(self):
        other = [0.1, 0.2, 0.3, 0.0, 1.0, 0.0, 0.0]
        self.pair.SendCartesianMotionForce(poses=(POSE, other))
        for serial, pose in ((self.left, POSE), (self.right, other)):
            with self.subTest(serial):
                last = self.sim.last_motion(serial)["cartesian"]
                self.assertFloats(last["pose"], pose)
                self.assertFloats(last["wrench"], ZEROS6)
                self.assertFloats(last["velocity"], ZEROS6)
                self.assertEqual([last[k] for k in ("max_linear_vel", "max_angular_vel",
                                                    "max_linear_acc", "max_angular_acc")],
                                 [0.5, 1.0, 2.0, 5.0])

    def test_setter_defaults(self):
        p = self.pair
        identity = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0]
        cases = [
            ("SetCartesianImpedance", lambda: p.SetCartesianImpedance(K_x=([100.0] * 6, [200] * 6)),
             70, ([100.0] * 6 + [0.7] * 6, [200.0] * 6 + [0.7] * 6), None),
            ("SetNullSpaceObjectives", lambda: p.SetNullSpaceObjectives(),
             74, ([0.0, 0.0, 0.5],) * 2, None),
            ("SetForceControlAxis",
             lambda: p.SetForceControlAxis(enabled_axes=([True] * 6, [False, True] * 3)),
             80, ([1.0] * 3,) * 2, ([1] * 6, [0, 1] * 3)),
            ("SetForceControlFrame",
             lambda: p.SetForceControlFrame(root_coord=(CoordType.WORLD, CoordType.TCP)),
             81, (identity,) * 2, None),
        ]
        for name, call, procedure, floats, ints in cases:
            with self.subTest(name):
                call()
                sent = self.both("requests", procedure)
                for arm in (0, 1):
                    self.assertFloats(sent[arm][-1]["floats"], floats[arm])
                    if ints:
                        self.assertEqual(sent[arm][-1]["ints"], ints[arm])
        left, right = self.both("requests", 81)
        self.assertEqual((left[-1]["strings"], right[-1]["strings"]), (["WORLD"], ["TCP"]))


class JointDefaultsTest(support.PairTestCase):
    def test_joint_impedance_without_damping(self):
        self.pair.SwitchMode((Mode.NRT_JOINT_IMPEDANCE, Mode.RT_JOINT_IMPEDANCE))
        self.assertEqual(self.pair.mode(), (Mode.NRT_JOINT_IMPEDANCE, Mode.RT_JOINT_IMPEDANCE))
        self.pair.SetJointImpedance(K_q=([100.0] * 7, [200.0] * 7))
        left, right = self.both("requests", 71)
        self.assertEqual(left[0]["floats"], [f32(x) for x in [100.0] * 7 + [0.7] * 7])
        self.assertEqual(right[0]["floats"], [f32(x) for x in [200.0] * 7 + [0.7] * 7])


class PlanTest(support.PairTestCase):
    def test_execute_plan_by_indices_and_by_names(self):
        self.pair.SwitchMode(Mode.NRT_PLAN_EXECUTION)
        self.pair.ExecutePlan((0, 1))
        left, right = self.both("requests", 22)
        self.assertEqual((left[-1]["long_string"], left[-1]["ints"]), ("PLAN-Demo", [0]))
        self.assertEqual((right[-1]["long_string"], right[-1]["ints"]), ("PLAN-Pick", [0]))
        self.assertTrue(self.pair.busy())
        self.pair.StopPlan()
        self.pair.ExecutePlan(("PLAN-Pick", "PLAN-Demo"), continue_exec=True,
                              block_until_started=False)
        left, right = self.both("requests", 22)
        self.assertEqual((left[-1]["long_string"], left[-1]["ints"]), ("PLAN-Pick", [1]))
        self.assertEqual(right[-1]["long_string"], "PLAN-Demo")
        self.assertEqual(self.pair.plan_list(), (["PLAN-Demo", "PLAN-Pick"],) * 2)
        self.pair.StopPlan((True, False))
        self.assertEqual([len(r) for r in self.both("requests", 26)], [2, 1])


class PairLifetimeTest(unittest.TestCase):
    def test_keywords_translations_and_a_handle_that_outlives_the_pair(self):
        left_sn, right_sn = support.next_serial(), support.next_serial()
        with support.SimServer([left_sn, right_sn]) as sim:
            pair = orvaneqelm.RobotPair(robots_sn=(left_sn, right_sn),
                                        translations_in_world=([0, 0, 0], [0.0, 1.0, 0.0]),
                                        network_interface_whitelist=[])
            pair.SwitchMode(Mode.NRT_CARTESIAN_MOTION_FORCE)
            pair.SendCartesianMotionForce((POSE, POSE))
            self.assertEqual(sim.last_motion(right_sn)["cartesian"]["pose"][:3],
                             [f32(0.3), f32(-1.2), f32(0.5)])
            left, _ = pair.instances()
            del pair
            gc.collect()
            self.assertTrue(left.connected())
            self.assertEqual(left.info().serial_number, left_sn)
            self.assertEqual(left.mode(), Mode.NRT_CARTESIAN_MOTION_FORCE)
            self.assertEqual(len(left.states().tcp_pose), 7)


if __name__ == "__main__":
    unittest.main()
