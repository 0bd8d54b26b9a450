"""orvaneqelm.BimanualPrimitives: the tensioned move against two simulated
arms holding a simulated object (a spring between their tool points)."""
import gc
import math
import unittest
import weakref

import support
from orvanezkt import Mode
import orvaneqelm
from orvaneqelm import BimanualPrimitives, ReferenceArm

# Both arms start with their joints at zero, so their tools stand at one place
# in their own base frames; the bases stand 0.8 m apart, so the object between
# the tools is at its rest length.
TRANSLATIONS = ([0.0, 0.0, 0.0], [0.0, 0.8, 0.0])
TARGET = [0.4, 0.0, 0.65, 1.0, 0.0, 0.0, 0.0]
STIFFNESS = 1000.0


HELD_OBJECT = ("--held-object",
               ",".join(str(v) for v in (STIFFNESS, 0.8, *TRANSLATIONS[0], *TRANSLATIONS[1])))


class BimanualPrimitivesTest(support.PairTestCase):
    sim_options = HELD_OBJECT
    translations = TRANSLATIONS

    def motion_counts(self):
        return [m["count"] for m in self.both("motion")]

    def test_arguments(self):
        prim = BimanualPrimitives(self.pair)
        self.assertEqual(repr(prim), "<orvaneqelm.BimanualPrimitives>")
        before = self.motion_counts()
        cases = {
            "pair by keyword": lambda: BimanualPrimitives(robot_pair=self.pair),
            "None for the pair": lambda: BimanualPrimitives(None),
            "int for ref_arm": lambda: prim.MoveTensioned(1, TARGET, 5.0, 0.1, 0.5),
            "6 numbers": lambda: prim.MoveTensioned(ReferenceArm.LEFT, TARGET[:6], 5.0, 0.1, 0.5),
            "8 numbers": lambda: prim.MoveTensioned(ReferenceArm.LEFT, TARGET + [0], 5, 0.1, 0.5),
            "missing angular_vel": lambda: prim.MoveTensioned(ReferenceArm.LEFT, TARGET, 5.0, 0.1),
        }
        for name, call in cases.items():
            with self.subTest(name), self.assertRaises(TypeError):
                call()
        for ref_arm in (ReferenceArm.UNKOWN, ReferenceArm(7)):
            with self.subTest(ref_arm=ref_arm), self.assertRaises(ValueError) as raised:
                prim.MoveTensioned(ref_arm, TARGET, 5.0, 0.1, 0.5, linear_acc=1.0)
            self.assertEqual(str(raised.exception),
                             "[orvane::qelm::MoveTensioned] Input parameter [ref_arm] is not set")
        self.assertEqual(self.motion_counts(), before)  # refused before anything moved
        self.assertEqual(self.pair.mode(), (Mode.IDLE, Mode.IDLE))

    def test_move_ends_at_the_target_under_tension(self):
        prim = BimanualPrimitives(self.pair)
        prim.MoveTensioned(ReferenceArm.LEFT, TARGET, tension_force=5.0, linear_vel=0.2,
                           angular_vel=0.5)
        left = self.pair.states()[0]
        self.assertLess(math.dist(left.tcp_pose[:3], TARGET[:3]), 0.005)
        # The follower, a little behind, settles beside the leader, 2.5 mm outward.
        self.assertTrue(support.wait_until(
            lambda: abs(self.pair.states()[1].tcp_pose[2] - TARGET[2]) < 0.006))
        right = self.pair.states()[1]
        self.assertAlmostEqual(right.tcp_pose[1] + TRANSLATIONS[1][1] - left.tcp_pose[1],
                               0.805, delta=0.002)
        pull = left.ext_wrench_in_world[1]
        self.assertGreater(pull, 2.5)  # still held under tension


class KeepAliveTest(unittest.TestCase):
    def test_primitives_keep_their_pair_alive(self):
        left, right = support.next_serial(), support.next_serial()
        with support.SimServer([left, right], *HELD_OBJECT):
            pair = orvaneqelm.RobotPair((left, right), TRANSLATIONS)
            watch = weakref.ref(pair)
            prim = BimanualPrimitives(pair)
            del pair
            gc.collect()
            self.assertIsNotNone(watch())
            prim.MoveTensioned(ReferenceArm.RIGHT, [0.4, 0.8, 0.6, 1.0, 0.0, 0.0, 0.0], 2.0,
                               0.2, 0.5, linear_acc=2.0, angular_acc=5.0)
            del prim
            gc.collect()
            self.assertIsNone(watch())
