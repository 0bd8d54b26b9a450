"""The ReferenceArm enum of orvaneqelm."""
import pickle
import unittest

import support  # noqa: F401
import orvaneqelm
from orvaneqelm import ReferenceArm


class ReferenceArmTest(unittest.TestCase):
    def test_members(self):
        cases = [("UNKOWN", 0), ("LEFT", 1), ("RIGHT", 2)]
        self.assertEqual(list(ReferenceArm.__members__), [name for name, _ in cases])
        for name, value in cases:
            with self.subTest(name):
                member = getattr(ReferenceArm, name)
                self.assertIs(getattr(orvaneqelm, name), member)
                self.assertEqual((member.name, member.value, int(member)), (name, value, value))
                self.assertEqual(repr(member), f"<ReferenceArm.{name}: {value}>")
                self.assertEqual(str(member), f"ReferenceArm.{name}")
                self.assertEqual(ReferenceArm(value), member)
                self.assertEqual(pickle.loads(pickle.dumps(member)), member)

    def test_comparisons(self):
        self.assertFalse(ReferenceArm.LEFT == 1)
        self.assertTrue(ReferenceArm.LEFT != 1)
        self.assertNotEqual(ReferenceArm.LEFT, ReferenceArm.RIGHT)
        with self.assertRaises(TypeError):
            ReferenceArm.LEFT < ReferenceArm.RIGHT  # noqa: B015

    def test_values_without_member(self):
        seven = ReferenceArm(7)
        self.assertEqual((seven.name, int(seven)), ("???", 7))
        self.assertEqual(int(ReferenceArm(-2**31)), -2**31)
        for value in (2**31, "LEFT", 1.0):
            with self.subTest(value=value), self.assertRaises(TypeError):
                ReferenceArm(value)


if __name__ == "__main__":
    unittest.main()
