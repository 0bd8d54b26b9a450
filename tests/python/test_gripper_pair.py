"""orvaneqelm.GripperPair against two simulated arms, each with its gripper
device: positional arguments, the Stop overloads and the fixed repr."""
import orvanezkt
from orvaneqelm import GripperPair

import support

GRIPPER_COMMAND = 42  # procedure of a device command
ENABLE_DEVICE = 41
DEVICE_PARAM_NAMES = 43


class GripperPairTest(support.PairTestCase):
    def test_conversions(self):
        grippers = GripperPair(self.pair)  # nothing enabled: commands reach no arm
        grippers.Grasp([1, 2])
        grippers.Stop()
        grippers.Stop((True, False))
        cases = {
            "one force": lambda: grippers.Grasp((1.0,)),
            "three forces": lambda: grippers.Grasp((1.0, 2.0, 3.0)),
            "one flag": lambda: grippers.Stop(True),
            "keywords": lambda: grippers.Move(widths=(0.1, 0.1), velocities=(0.1, 0.1),
                                              force_limits=(10, 10)),
            "pair by keyword": lambda: GripperPair(robot_pair=self.pair),
        }
        for name, call in cases.items():
            with self.subTest(name), self.assertRaises(TypeError) as raised:
                call()
        self.assertEqual(self.both("requests", GRIPPER_COMMAND), ([], []))
        with self.assertRaises(TypeError) as raised:
            grippers.Stop(True)
        self.assertIn("1. (self: orvaneqelm.GripperPair, arg0:", str(raised.exception))
        self.assertIn("2. (self: orvaneqelm.GripperPair) -> None", str(raised.exception))

    def test_repr_is_fixed(self):
        class MyGrippers(GripperPair):
            pass

        for grippers in (GripperPair(self.pair), MyGrippers(self.pair)):
            self.assertEqual(repr(grippers), "<orvaneqelm.GripperPair>")

    def test_only_the_named_gripper_is_driven(self):
        grippers = GripperPair(self.pair)
        grippers.Enable(("", "Gripper"))
        left, right = grippers.params()
        self.assertIsInstance(right, orvanezkt.GripperParams)
        self.assertEqual((left.name, right.name), ("", "Gripper"))
        self.sim.command("clear", self.right)
        grippers.Grasp((10, 20))
        left, right = self.both("requests", GRIPPER_COMMAND)
        self.assertEqual(left, [])
        self.assertEqual(len(right), 1)
        self.assertEqual(len(grippers.states()), 2)

    def test_a_name_the_second_arm_lacks_enables_neither_gripper(self):
        grippers = GripperPair(self.pair)
        for names in (("Gripper", "NoSuchGripper"), ("NoSuchGripper", "Gripper")):
            with self.subTest(names=names):
                arm = "(first)" if names[0] != "Gripper" else "(second)"
                with self.assertRaises(ValueError) as raised:
                    grippers.Enable(names)
                self.assertEqual(str(raised.exception),
                                 f"[orvane::qelm::GripperPair::Enable]{arm} The specified "
                                 "gripper [NoSuchGripper] does not exist")
                self.assertEqual([p.name for p in grippers.params()], ["", ""])
                self.assertEqual(self.both("requests", ENABLE_DEVICE), ([], []))

    def test_names_that_are_not_utf8_are_refused_before_either_gripper_is_asked(self):
        grippers = GripperPair(self.pair)
        self.both("clear")
        for names, arm in [((b"\xff", "Gripper"), "first"),
                           (("Gripper", b"Gr\xc0\xafpper"), "second"),
                           (("", b"\xff"), "second")]:
            with self.subTest(names=names):
                with self.assertRaises(ValueError) as raised:
                    grippers.Enable(names)
                self.assertEqual(str(raised.exception),
                                 f"[orvane::qelm::GripperPair::Enable]({arm}) Input parameter "
                                 "[name] is not valid UTF-8")
        self.assertEqual(self.both("requests"), ([], []))
        self.assertEqual([p.name for p in grippers.params()], ["", ""])

    def test_a_value_the_second_gripper_refuses_moves_neither(self):
        grippers = GripperPair(self.pair)
        grippers.Enable(("Gripper", "Gripper"))
        self.addCleanup(grippers.Disable, (True, True))
        p = grippers.params()[1]
        tag = "[orvane::qelm::GripperPair::"
        cases = [
            ("a force above the range", lambda: grippers.Grasp((20, p.max_force + 1)),
             f"{tag}Grasp](second) Input parameter [force] is outside the valid range"),
            ("a width above the range",
             lambda: grippers.Move((0.05, p.max_width + 0.001), (0.05, 0.05), (20, 20)),
             f"{tag}Move](second) Input parameter [width] is outside the valid range"),
        ]
        for name, call, text in cases:
            with self.subTest(name):
                self.both("clear")
                with self.assertRaises(ValueError) as raised:
                    call()
                self.assertEqual(str(raised.exception), text)
                self.assertEqual(self.both("requests", GRIPPER_COMMAND), ([], []))
        # The bounds themselves are accepted, and both grippers get the command.
        self.both("clear")
        grippers.Move((0.05, p.max_width), (0.05, 0.05), (20, p.max_force))
        self.assertEqual(tuple(map(len, self.both("requests", GRIPPER_COMMAND))), (1, 1))

    def test_an_enable_refused_halfway_leaves_neither_gripper_enabled(self):
        grippers = GripperPair(self.pair)
        self.sim.command("fail", self.right, DEVICE_PARAM_NAMES)
        with self.assertRaises(RuntimeError) as raised:
            grippers.Enable(("Gripper", "Gripper"))
        self.assertEqual(str(raised.exception), "[orvane::qelm::GripperPair::Enable](second) "
                         "Failed to fetch gripper parameters")
        self.assertEqual([p.name for p in grippers.params()], ["", ""])
        # Each arm's gripper was enabled, then disabled again.
        for requests in self.both("requests", ENABLE_DEVICE):
            self.assertEqual([r["ints"] for r in requests], [[1], [0]])
        grippers.Init()
        self.assertEqual(self.both("requests", GRIPPER_COMMAND), ([], []))

        self.both("clear")
        grippers.Enable(("Gripper", "Gripper"))
        self.addCleanup(grippers.Disable, (True, True))
        grippers.Init()
        self.assertEqual(tuple(map(len, self.both("requests", GRIPPER_COMMAND))), (1, 1))
