"""orvaneqelm.BimanualPrimitives: the tensioned move against two simulated
arms holding a simulated object (a spring between their tool points)."""

import support
from orvanezkt import Mode
from orvaneqelm import BimanualPrimitives, ReferenceArm

# Both tools start at (0.4, 0, 0.6) in their arm's base frame; the bases stand
# 0.8 m apart, so the object between the tools is at its rest length.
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
