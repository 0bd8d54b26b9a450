"""The simulated controller's control interface, as the other tests use it."""
import math
import unittest

import support


class SimControlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.serial = support.next_serial()
        cls.sim = support.SimServer([cls.serial])

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def test_answers(self):
        s = self.serial
        self.assertEqual(self.sim.requests(s), [])
        self.assertEqual(self.sim.command("motion", s), {"count": 0, "last": None})
        self.assertEqual(self.sim.command("globals", s), {"counter": "0", "speed": "0.5"})
        self.assertIsNone(self.sim.command("plans", s, "A b|C"))
        self.assertEqual(self.sim.command("velocity-scale", s), 100)
        # Joints at zero: the arm stands upright, the flange 1.255 m up and
        # turned a quarter about y.
        upright = [-0.136, 0.045, 1.255, math.sqrt(0.5), 0, -math.sqrt(0.5), 0]
        pose = self.sim.command("tcp-pose", s)
        self.assertEqual(len(pose), 7)
        for got, want in zip(pose, upright):
            self.assertAlmostEqual(got, want, places=6)

    def test_refusals(self):
        cases = [(("nonsense", self.serial), "error unknown command nonsense"),
                 (("requests", "Talvo4-0"), "error no arm Talvo4-0"),
                 (("mode", self.serial, "x"), "error bad mode x"),
                 (("mode", self.serial), "error missing mode"),
                 (("clear", self.serial, "extra"), "error unexpected extra")]
        for words, text in cases:
            with self.subTest(words):
                with self.assertRaises(RuntimeError) as raised:
                    self.sim.command(*words)
                self.assertEqual(str(raised.exception), text)
        self.assertEqual(self.sim.requests(self.serial), [])  # still serving


if __name__ == "__main__":
    unittest.main()
