"""orvaneqelm.RobotPair commands against two simulated arms: what the
defaults and conversions of the binding put on the wire."""
import unittest

import support
from support import floats32
from orvanezkt import CoordType, Mode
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
