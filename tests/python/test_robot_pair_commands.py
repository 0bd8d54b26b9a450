"""orvaneqelm.RobotPair commands against two simulated arms: what the
defaults and conversions of the binding put on the wire."""
import unittest

import support
from support import CountingSequence, floats32
from orvanezkt import Coord, CoordType, JPos, Mode
import orvaneqelm

ZEROS6 = [0.0] * 6
POSE = [0.3, -0.2, 0.5, 1.0, 0.0, 0.0, 0.0]


class RobotPairCommandsTest(support.PairTestCase):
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


class CartesianDefaultsTest(support.PairTestCase):
    """What the defaults of the Cartesian commands put on the wire."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        assert support.switch_mode(cls.pair, Mode.NRT_CARTESIAN_MOTION_FORCE)

    def assertFloats(self, got, want):
        self.assertEqual(floats32(got), floats32(want))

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
        self.switch_mode((Mode.NRT_JOINT_IMPEDANCE, Mode.RT_JOINT_IMPEDANCE))
        self.pair.SetJointImpedance(K_q=([100.0] * 7, [200.0] * 7))
        left, right = self.both("requests", 71)
        self.assertEqual(floats32(left[0]["floats"]), floats32([100.0] * 7 + [0.7] * 7))
        self.assertEqual(floats32(right[0]["floats"]), floats32([200.0] * 7 + [0.7] * 7))


class PlanTest(support.PairTestCase):
    def test_execute_plan_by_indices_and_by_names(self):
        self.switch_mode(Mode.NRT_PLAN_EXECUTION)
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



def coord(position, frame, ref_q_m=None):
    c = Coord()
    c.position = position
    c.ref_frame = frame
    if ref_q_m is not None:
        c.ref_q_m = ref_q_m
    return c


class ProgramTextsTest(support.PairTestCase):
    """A user's texts and values on the arms, which split a primitive text
    "Name(key = value, ...)" and an assignment text "key = value, ..." at
    their commas (and parentheses) and store every value whole."""

    def test_texts_the_arms_read_as_syntax_are_refused(self):
        self.switch_mode(Mode.NRT_PRIMITIVE_EXECUTION)
        before = self.both("globals"), self.both("primitive")
        syntax = ", which the robot reads as command syntax"
        primitive = "[orvane::qelm::RobotPair::ExecutePrimitive]"
        assign = "[orvane::qelm::RobotPair::SetGlobalVariables]"
        p = self.pair
        cases = [
            ("a string sets the speed",
             lambda: p.ExecutePrimitive(("Home", "Home"), ({"target": "home, vel=3.0"}, {}), False),
             ValueError, f"{primitive}(first) Input parameter [target] contains ','{syntax}"),
            ("a string adds a primitive",
             lambda: p.ExecutePrimitive(("Home", "Home"), ({}, {"target": "x), MoveL(target=1"}),
                                        False),
             ValueError, f"{primitive}(second) Input parameter [target] contains ')'{syntax}"),
            ("a string assigns another variable",
             lambda: p.SetGlobalVariables(({"counter": "a, speed = b"}, {"counter": 1})),
             ValueError, f"{assign}(first) Input parameter [counter] contains ','{syntax}"),
            ("frame words assign another variable",
             lambda: p.SetGlobalVariables(
                 ({"counter": 2}, {"counter": coord([0, 0, 0], ["WORLD,", "speed=1"])})),
             ValueError, f"{assign}(second) Input parameter [counter] contains ','{syntax}"),
        ]
        for name, call, error, text in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    call()
                self.assertEqual(str(raised.exception), text)
        # Neither arm started or assigned anything, also the one whose values
        # were accepted.
        self.assertEqual((self.both("globals"), self.both("primitive")), before)

    def test_an_empty_name_is_refused_and_short_or_non_ascii_ones_sent(self):
        self.switch_mode(Mode.NRT_PRIMITIVE_EXECUTION)
        self.both("clear")
        p = self.pair
        tag = "[orvane::qelm::RobotPair::"
        cases = [
            (lambda: p.ExecutePrimitive(("MoveL", "MoveL"), ({"": 1}, {"v": 1}), False),
             f"{tag}ExecutePrimitive](first) Input parameter [input_params] contains an empty "
             "name"),
            (lambda: p.ExecutePrimitive(("MoveL", "MoveL"), ({"v": 1}, {"": 1, "w": 2}), False),
             f"{tag}ExecutePrimitive](second) Input parameter [input_params] contains an empty "
             "name"),
            (lambda: p.SetGlobalVariables(({"counter": 1}, {"": 1})),
             f"{tag}SetGlobalVariables](second) Input parameter [global_vars] contains an empty "
             "name"),
        ]
        for call, text in cases:
            with self.subTest(text):
                with self.assertRaises(ValueError) as raised:
                    call()
                self.assertEqual(str(raised.exception), text)
        self.assertEqual(self.both("requests"), ([], []))

        p.ExecutePrimitive(("MoveL", "MoveL"), ({"v": 1}, {"\u00fcber": 2}), False)
        left, right = self.both("primitive")
        self.assertEqual((left["params"], right["params"]), ({"v": "1"}, {"\u00fcber": "2"}))

    def test_coords_and_lists_of_records_are_stored_and_read_back(self):
        bare = coord([0.4, 0.0, 0.6], ["WORLD", "WORLD_ORIGIN"])
        arm_only = coord([0.4, 0.0, 0.5], ["WORLD", "WORLD"], [0.0, 0.5, 0.0, 1.0, 0.0, 0.5, 0.0])
        away = JPos()
        away.q_m = [0.5] + [0.0] * 6
        self.pair.SetGlobalVariables(({"counter": bare, "speed": [JPos(), away]},
                                      {"counter": [bare, arm_only]}))
        left, right = self.pair.global_variables()
        self.assertEqual(repr(left["counter"]), repr(bare))
        self.assertEqual(left["speed"], [0.0] * 13 + [0.5] + [0.0] * 12)
        self.assertEqual([repr(c) for c in right["counter"]], [repr(bare), repr(arm_only)])

        self.switch_mode(Mode.NRT_PRIMITIVE_EXECUTION)
        self.pair.ExecutePrimitive(("MoveL", "MoveJ"),
                                   ({"target": bare}, {"path": [bare, arm_only]}), False)
        left, right = self.both("primitive")
        bare_text = "0.4 0 0.6 0 0 0 WORLD WORLD_ORIGIN" + " 0" * 13
        self.assertEqual(left, {"name": "MoveL", "params": {"target": bare_text}})
        self.assertEqual(right["params"]["path"],
                         f"{bare_text} 0.4 0 0.5 0 0 0 WORLD WORLD 0 0.5 0 1 0 0.5 0" + " 0" * 6)


class ControllerTextsTest(support.PairTestCase):
    """Texts both ways: what the arms keep is UTF-8 when this module stores it,
    and what they report that is not (another client may store any bytes)
    comes back as bytes without failing the rest of the read."""

    def test_texts_that_are_not_utf8_are_refused_before_sending(self):
        tag = "[orvane::qelm::RobotPair::"
        p = self.pair
        cases = [
            ("a global variable's value",
             lambda: p.SetGlobalVariables(({"counter": 1}, {"counter": b"caf\xe9"})),
             f"{tag}SetGlobalVariables](second) Input parameter [counter] is not valid UTF-8"),
            ("a string of a parameter's list",
             lambda: p.ExecutePrimitive(("Home", "Home"), ({"target": ["a", b"\xff"]}, {}), False),
             f"{tag}ExecutePrimitive](first) Input parameter [target] is not valid UTF-8"),
            ("a primitive's name",
             lambda: p.ExecutePrimitive((b"Home\xc0\xaf", "Home"), ({}, {}), False),
             f"{tag}ExecutePrimitive](first) Input parameter [primitive_name] is not valid UTF-8"),
        ]
        self.switch_mode(Mode.NRT_PRIMITIVE_EXECUTION)
        before = self.both("globals")
        for name, call, text in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError) as raised:
                    call()
                self.assertEqual(str(raised.exception), text)
        self.assertEqual(self.both("globals"), before)
        self.assertEqual(self.both("primitive"), (None, None))

    def test_unicode_is_stored_and_read_back(self):
        self.pair.SetGlobalVariables(({"speed": "Z\u00fcrich\u2192\U0001F916"},
                                      {"speed": ["\u00e9", "\U0001F916"]}))
        left, right = self.pair.global_variables()
        self.assertEqual(left["speed"], "Z\u00fcrich\u2192\U0001F916")
        self.assertEqual(right["speed"], ["\u00e9", "\U0001F916"])
        self.pair.SetGlobalVariables(({"speed": 0.5}, {"speed": 0.5}))

    def test_reported_texts_that_are_not_utf8_come_back_as_bytes(self):
        # "\udcXX" reaches the arm as the byte XX (surrogateescape).
        self.sim.command("global", self.left, "counter", "caf\udce9")
        self.sim.command("global", self.left, "n\udcffme", "2")
        self.sim.command("primitive-states", self.right,
                         "state = caf\udce9 au lait|expr = a - b|count = -5")
        self.sim.command("plans", self.right, "PLAN-\udcff|PLAN-Pick")
        self.sim.command("event", self.left, 1, 7, "broken \udcff text")

        left, right = self.pair.global_variables()
        self.assertEqual(left, {"counter": b"caf\xe9", b"n\xffme": 2, "speed": 0.5})
        self.assertEqual(self.pair.primitive_states()[1],
                         {"state": [b"caf\xe9", "au", "lait"], "expr": ["a", "-", "b"],
                          "count": -5})
        self.assertEqual(self.pair.plan_list()[1], [b"PLAN-\xff", "PLAN-Pick"])
        events = support.wait_until(lambda: self.pair.event_log()[0])
        self.assertEqual(events[-1].description, b"broken \xff text")

        # Such a value is no argument this module sends: the arm keeps its own.
        with self.assertRaises(ValueError):
            self.pair.SetGlobalVariables(({"counter": left["counter"]}, {"counter": 1}))
        self.pair.SetGlobalVariables(({"counter": 0}, {"counter": 0}))



class LongListsTest(support.PairTestCase):
    """A list that goes to an arm and cannot fit whatever its items is
    refused from its length, before an item is read, as the arm refuses a
    list that long: in a program value (more items than the text has
    characters: the blanks between them alone exceed it), or as a joint
    vector."""

    def test_a_value_too_long_for_the_text_is_refused_by_its_length(self):
        p = self.pair
        tag = "[orvane::qelm::RobotPair::"

        def assign(value):
            p.SetGlobalVariables(({"counter": value}, {"counter": 1}))

        def start(value):
            p.ExecutePrimitive(("Home", "Home"), ({}, {"path": value}), False)

        def refusal(call, items):
            # the least the entry needs: "counter = " or "path = " and the
            # blanks between the items
            if call is assign:
                return (f"{tag}SetGlobalVariables](first) Input map [global_vars] is too long "
                        f"to transmit (requires {10 + items - 1}/10000 bytes of bandwidth)")
            return (f"{tag}ExecutePrimitive](second) Input map [input_params] is too long to "
                    f"transmit (requires {7 + items - 1}/10000 bytes of bandwidth)")

        self.switch_mode(Mode.NRT_PRIMITIVE_EXECUTION)
        self.both("clear")
        for call in (assign, start):
            for name, value, items in [
                    ("ints", [1] * 10**7, 10**7),
                    ("floats", [0.5] * 10**7, 10**7),
                    ("strings", ["ab"] * 10**7, 10**7),
                    ("a claimed length", CountingSequence(10**7), 10**7),
                    ("more than any list holds", range(10**18), 10**18),
                    ("more than a vector holds", range(2**60), 2**60),
                    ("one item more than fit", ["ab"] * 10002, 10002)]:
                with self.subTest(call=call.__name__, value=name):
                    with self.assertRaises(ValueError) as raised:
                        call(value)
                    self.assertEqual(str(raised.exception), refusal(call, items))
                    if isinstance(value, CountingSequence):
                        self.assertEqual(value.reads, 0)
        self.assertEqual(self.both("requests"), ([], []))

        # Lists that may fit are converted and measured: one of 10001 items
        # is refused by its text; one of as many empty strings as fit is
        # stored (no rule of a character per item would take it).
        with self.assertRaises(ValueError) as raised:
            assign(["ab"] * 10001)
        self.assertEqual(str(raised.exception),
                         f"{tag}SetGlobalVariables](first) Input map [global_vars] is too long to "
                         "transmit (requires 30012/10000 bytes of bandwidth)")
        assign([""] * 9991)  # "counter = " and 9990 blanks
        self.assertEqual(len(self.sim.command("requests", self.left, 12)[0]["long_string"]), 10000)
        assign(0)

    def test_a_joint_vector_longer_than_any_arm_is_refused_by_its_length(self):
        p = self.pair
        seven, ones = [0.0] * 7, [1.0] * 7
        cases = [
            ("SendJointPosition", "positions",
             lambda v: p.SendJointPosition((v, seven), (seven, seven), (ones, ones), (ones, ones))),
            ("SetJointImpedance", "Z_q", lambda v: p.SetJointImpedance((seven, seven), (v, [])),),
            ("SetMaxContactTorque", "max_torques", lambda v: p.SetMaxContactTorque((v, seven))),
            ("SetJointInertiaScale", "inertia_scales",
             lambda v: p.SetJointInertiaScale((v, ones))),
            ("SetNullSpacePosture", "ref_positions", lambda v: p.SetNullSpacePosture((v, seven))),
        ]
        for name, parameter, call in cases:
            for value in (CountingSequence(10**7), [0.0] * 10**7, range(10**18), range(2**60)):
                with self.subTest(name, value=type(value).__name__, length=len(value)):
                    with self.assertRaises(ValueError) as raised:
                        call(value)
                    self.assertEqual(str(raised.exception),
                                     f"[orvane::qelm::RobotPair::{name}](first) Size of input "
                                     f"vector [{parameter}] does not match robot DoF")
                    if isinstance(value, CountingSequence):
                        self.assertEqual(value.reads, 0)
        self.assertEqual(self.both("requests"), ([], []))


class OneArmsArgumentTest(support.PairTestCase):
    """A pair command refused for one arm's argument sends nothing to either
    arm: both arms' arguments are checked before either is asked anything."""

    def test_a_refused_argument_of_the_second_arm_moves_neither(self):
        p = self.pair
        seven, ones, six = [0.0] * 7, [1.0] * 7, [0.0] * 6
        nan = float("nan")
        no_turn = [0.3, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0]
        tag = "[orvane::qelm::RobotPair::"

        def joints(first, second):
            p.SendJointPosition((first, second), (seven, seven), (ones, ones), (ones, ones))

        def cartesian(first, second):
            p.SendCartesianMotionForce(poses=(first, second))

        def first_arms_last(call):
            """The first arm's last command: its sequence number and target."""
            last = self.sim.command("motion", self.left)["last"] or {}
            target = (last["joint"]["position"] if call is joints else last["cartesian"]["pose"]
                      ) if last else []
            return last.get("seq"), floats32(target)

        # The call, its mode, the second arm's refused and accepted argument,
        # and the first arm's in the refused call and in the accepted one, which
        # differ so that the accepted command is known when it arrives.
        cases = [
            ("six joint values", joints, Mode.NRT_JOINT_POSITION, six, seven, seven, ones,
             f"{tag}SendJointPosition](second) Size of input vector [positions] does not "
             "match robot DoF"),
            ("a NaN joint value", joints, Mode.NRT_JOINT_POSITION, [nan] + [0.0] * 6, seven,
             seven, ones,
             f"{tag}SendJointPosition](second) Input parameter [positions] contains value "
             "outside the valid range"),
            ("a zero quaternion", cartesian, Mode.NRT_CARTESIAN_MOTION_FORCE, no_turn, POSE,
             POSE, [0.31] + POSE[1:],
             f"{tag}SendCartesianMotionForce](second) Input parameter [pose] contains a zero "
             "quaternion"),
        ]
        for name, call, mode, bad, good, first, first_accepted, text in cases:
            with self.subTest(name):
                self.switch_mode(mode)  # the clients number their commands from 1 again
                with self.assertRaises(ValueError) as raised:
                    call(first, bad)
                self.assertEqual(str(raised.exception), text)
                call(first_accepted, good)
                # The accepted command is the first arm's first since the switch.
                arrived = support.wait_until(
                    lambda: first_arms_last(call)[1] == floats32(first_accepted))
                self.assertTrue(arrived)
                self.assertEqual(first_arms_last(call)[0], 1)

        before = self.both("globals")
        for name, second, text in [
                ("an empty map", {},
                 f"{tag}SetGlobalVariables](second) Input map [global_vars] is empty"),
                ("a value that is not UTF-8", {"counter": b"caf\xe9"},
                 f"{tag}SetGlobalVariables](second) Input parameter [counter] is not valid "
                 "UTF-8")]:
            with self.subTest(name):
                self.both("clear")
                with self.assertRaises(ValueError) as raised:
                    p.SetGlobalVariables(({"counter": 3}, second))
                self.assertEqual(str(raised.exception), text)
                self.assertEqual(self.both("requests"), ([], []))
                self.assertEqual(self.both("globals"), before)


class NeitherArmHalfDoneTest(support.PairTestCase):
    """What one arm lacks or refuses keeps both arms' part of a pair command
    back, and a value another program stored keeps back nothing."""

    def assert_neither_plan_starts(self, name, refusal):
        """ExecutePlan with `name` for one arm and PLAN-Demo for the other is
        refused, with the arm's tag and `refusal`, and starts no plan."""
        tag = "[orvane::qelm::RobotPair::ExecutePlan]"
        for names, arm in (((name, "PLAN-Demo"), "(first)"), (("PLAN-Demo", name), "(second)")):
            with self.subTest(names=(names[0][:20], names[1][:20])):
                with self.assertRaises(ValueError) as raised:
                    self.pair.ExecutePlan(names)
                self.assertEqual(str(raised.exception), f"{tag}{arm} {refusal}")
                self.assertEqual(self.pair.which_busy(), (False, False))
                self.assertEqual(self.both("requests", 22), ([], []))

    def test_a_plan_name_either_arm_lacks_starts_neither_plan(self):
        self.switch_mode(Mode.NRT_PLAN_EXECUTION)
        for missing in ("NoSuchPlan", "", "plan-demo"):
            self.assert_neither_plan_starts(missing,
                                            f"The specified plan [{missing}] does not exist")

    def test_a_plan_name_the_request_cannot_carry_starts_neither_plan(self):
        # A plan starts by its name in a text of at most 10000 bytes: the
        # arm would read "P" * 10001 as "P" * 10000, another plan.
        longest, longer = "P" * 10000, "P" * 10001
        self.both("plans", f"{longer}|{longest}|PLAN-Demo")
        self.addCleanup(self.both, "plans", "PLAN-Demo|PLAN-Pick")
        self.switch_mode(Mode.NRT_PLAN_EXECUTION)
        self.assert_neither_plan_starts(longer, "Input parameter [name] is too long to transmit "
                                                "(requires 10001/10000 bytes of bandwidth)")
        self.pair.ExecutePlan((longest, "PLAN-Demo"))
        left, right = self.both("requests", 22)
        self.assertEqual([r["long_string"] for r in left], [longest])
        self.assertEqual([r["long_string"] for r in right], ["PLAN-Demo"])
        self.pair.StopPlan()

    def test_a_foreign_value_leaves_every_variable_readable_and_writable(self):
        digits = "1" + "0" * 299
        cases = [("3000000000", 3000000000.0), ("-2147483649", -2147483649.0),
                 (digits, 1e299), (f"1 {digits}", [1.0, 1e299]), ("1e-400", "1e-400"),
                 ("0.5 1e-400", "0.5 1e-400"), ("Pick 2", "Pick 2")]
        for stored, read in cases:
            with self.subTest(stored=stored[:20]):
                self.sim.command("global", self.left, "counter", stored)
                left, right = self.pair.global_variables()
                self.assertEqual(left, {"counter": read, "speed": 0.5})
                self.pair.SetGlobalVariables(({"speed": 0.25}, {"speed": 0.25}))
                self.assertEqual(self.both("globals"), ({"counter": stored, "speed": "0.25"},
                                                         {"counter": "0", "speed": "0.25"}))
                self.pair.SetGlobalVariables(({"counter": 0, "speed": 0.5}, {"speed": 0.5}))
                self.assertEqual(self.pair.global_variables(),
                                 ({"counter": 0, "speed": 0.5},) * 2)

    def test_a_key_that_is_not_utf8_is_refused_with_the_arms_tag(self):
        before = self.both("globals")
        with self.assertRaises(ValueError) as raised:
            self.pair.SetGlobalVariables(({"counter": 1}, {b"caf\xe9": 1}))
        self.assertEqual(str(raised.exception),
                         "[orvane::qelm::RobotPair::SetGlobalVariables](second) Input parameter "
                         "[global_vars] is not valid UTF-8")
        self.assertEqual(self.both("globals"), before)

    def test_primitive_values_and_names_the_arms_would_misread_are_refused(self):
        self.switch_mode(Mode.NRT_PRIMITIVE_EXECUTION)
        tag = "[orvane::qelm::RobotPair::ExecutePrimitive](second) Input parameter "
        outside = tag + "[input_params] contains value outside the valid range"
        blank = ", which the robot reads as command syntax"
        nan, inf = float("nan"), float("inf")
        cases = [("NaN", "Home", {"v": nan}, outside),
                 ("infinity", "Home", {"v": inf}, outside),
                 ("minus infinity", "Home", {"v": -inf}, outside),
                 ("NaN in a list", "Home", {"v": [0.5, nan]}, outside),
                 ("an empty name", "", {}, tag + "[primitive_name] is empty"),
                 ("a blank in the name", "Move L", {}, tag + "[primitive_name] contains ' '" + blank),
                 ("a blank in a parameter's name", "Home", {"a b": 1},
                  tag + "[input_params] contains ' '" + blank)]
        for name, primitive, params, text in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError) as raised:
                    self.pair.ExecutePrimitive(("Home", primitive), ({"v": 1.0}, params), False)
                self.assertEqual(str(raised.exception), text)
                self.assertEqual(self.both("primitive"), (None, None))
        self.pair.ExecutePrimitive(("Home", "Home"), ({"v": 1e308}, {"v": [-0.0, 1e-300]}), False)
        self.assertEqual(self.both("primitive"),
                         ({"name": "Home", "params": {"v": "1e+308"}},
                          {"name": "Home", "params": {"v": "-0 1e-300"}}))


class TranslationsTest(unittest.TestCase):
    def test_world_poses_reach_each_arm_in_its_base_frame(self):
        left_sn, right_sn = support.next_serial(), support.next_serial()
        with support.SimServer([left_sn, right_sn]) as sim:
            pair = orvaneqelm.RobotPair((left_sn, right_sn), ([0, 0, 0], [0.0, 1.0, 0.0]))
            self.assertTrue(support.switch_mode(pair, Mode.NRT_CARTESIAN_MOTION_FORCE))
            pair.SendCartesianMotionForce((POSE, POSE))
            self.assertEqual(floats32(sim.last_motion(left_sn)["cartesian"]["pose"][:3]),
                             floats32([0.3, -0.2, 0.5]))
            self.assertEqual(floats32(sim.last_motion(right_sn)["cartesian"]["pose"][:3]),
                             floats32([0.3, -1.2, 0.5]))


if __name__ == "__main__":
    unittest.main()
