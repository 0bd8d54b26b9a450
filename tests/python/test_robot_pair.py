"""orvaneqelm.RobotPair against two simulated arms in another process: the
conversions, defaults and errors that the binding adds to the native pair."""
import gc
from collections import UserDict
import unittest

import support
import orvanezkt
from orvanezkt import Mode
import orvaneqelm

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
            "mapping that is no dict": lambda: p.SetDigitalOutputs((UserDict({3: True}), {})),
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
        self.sim.command("fail", self.right, 1)
        cases = [
            ("invalid_argument", lambda: p.SwitchMode(Mode.UNKNOWN), ValueError,
             "[orvane::qelm::RobotPair::SwitchMode](first) Invalid control mode input"),
            ("logic_error", lambda: p.Brake(True), RuntimeError,
             "[orvane::qelm::RobotPair::Brake](first) "
             "This function is only available to medical robots"),
            ("runtime_error", lambda: p.Enable(), RuntimeError,
             "[orvane::qelm::RobotPair::Enable](second) Failed to deliver the request"),
        ]
        for name, call, error, text in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    call()
                self.assertEqual(str(raised.exception), text)

    def test_clear_fault(self):
        self.assertIn("timeout_sec: int = 30", orvaneqelm.RobotPair.ClearFault.__doc__)
        self.assertEqual(self.pair.ClearFault(), (True, True))
        self.assertEqual(self.pair.ClearFault(timeout_sec=0), (False, False))
        self.assertEqual([len(r) for r in self.both("requests", 2)], [2, 2])


class PairLifetimeTest(unittest.TestCase):
    def test_keywords_and_a_handle_that_outlives_the_pair(self):
        left_sn, right_sn = support.next_serial(), support.next_serial()
        with support.SimServer([left_sn, right_sn]) as sim:
            pair = orvaneqelm.RobotPair(robots_sn=(left_sn, right_sn),
                                        translations_in_world=([0, 0, 0], [0.0, 1.0, 0.0]),
                                        network_interface_whitelist=[])
            pair.SwitchMode(Mode.NRT_PLAN_EXECUTION)
            left, _ = pair.instances()
            del pair
            gc.collect()
            self.assertTrue(left.connected())
            self.assertEqual(left.info().serial_number, left_sn)
            self.assertTrue(support.wait_until(lambda: left.mode() == Mode.NRT_PLAN_EXECUTION))
            self.assertEqual(len(left.states().tcp_pose), 7)


class SerialNumberTest(unittest.TestCase):
    def test_serial_numbers_that_are_not_utf8_are_refused(self):
        served = support.next_serial()
        with support.SimServer([served]):
            for serials, arm in [((b"Talvo4-\xff", served), "first"),
                                 ((served, b"Talvo4-1\xc0\xaf"), "second")]:
                with self.subTest(arm), self.assertRaises(ValueError) as raised:
                    orvaneqelm.RobotPair(serials)
                self.assertEqual(str(raised.exception),
                                 f"[orvane::qelm::RobotPair]({arm}) Input parameter "
                                 "[serial_number] is not valid UTF-8")


class ControllersGoneTest(unittest.TestCase):
    def test_a_pair_whose_controllers_went_away_is_not_operational(self):
        left, right = support.next_serial(), support.next_serial()
        sim = support.SimServer([left, right])
        try:
            pair = orvaneqelm.RobotPair((left, right))
            pair.SwitchMode(Mode.NRT_JOINT_POSITION)
            self.assertTrue(support.wait_until(
                lambda: pair.operational() and pair.stopped()
                and pair.mode() == (Mode.NRT_JOINT_POSITION,) * 2))
        finally:
            sim.close()
        arms = pair.instances()
        self.assertTrue(support.wait_until(lambda: not any(a.connected() for a in arms)))
        self.assertFalse(pair.operational())
        self.assertEqual(pair.operational_status(), (orvanezkt.OperationalStatus.UNKNOWN,) * 2)
        self.assertEqual(pair.mode(), (Mode.UNKNOWN,) * 2)
        self.assertFalse(pair.stopped())


if __name__ == "__main__":
    unittest.main()
