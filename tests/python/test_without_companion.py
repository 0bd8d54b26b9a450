"""orvaneqelm used without orvanezkt: the single-arm types are unknown, so
calls that take them fail to match, and calls that return them fail after the
native operation has run; everything else works."""
import subprocess
import sys
import textwrap
import unittest

import support

SCRIPT = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    import orvaneqelm
    assert "orvanezkt" not in sys.modules
    pair = orvaneqelm.RobotPair((sys.argv[2], sys.argv[3]))
    print("works", pair.connected(), pair.which_busy())
    grippers = orvaneqelm.GripperPair(pair)
    for name, call in (("mode", pair.mode), ("instances", pair.instances),
                       ("params", grippers.params)):
        try:
            call()
        except TypeError as e:
            print(name, "|", str(e).replace("\\n", " "), "|", e.__cause__)
    try:
        pair.SwitchMode(None)
    except TypeError as e:
        print("SwitchMode", "|", str(e).splitlines()[0])
""")


class WithoutCompanionTest(unittest.TestCase):
    def test_single_arm_types_unregistered(self):
        left, right = support.next_serial(), support.next_serial()
        with support.SimServer([left, right]):
            run = subprocess.run([sys.executable, "-c", SCRIPT, support.MODULE_DIR, left, right],
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [l for l in run.stdout.splitlines() if not l.startswith("[")]  # not log lines
        self.assertEqual(lines[0], "works True (False, False)")
        unable = "Unable to convert function return value to a Python type! The signature was"
        cases = [("mode", "orvane::zkt::Mode"), ("instances", "orvane::zkt::Robot"),
                 ("params", "orvane::zkt::GripperParams")]
        for line, (name, native) in zip(lines[1:4], cases):
            with self.subTest(name):
                parts = line.split(" | ")
                self.assertEqual(parts[0], name)
                self.assertTrue(parts[1].startswith(unable), parts[1])
                self.assertIn(native, parts[1])
                self.assertTrue(parts[2].startswith("Unregistered type : "), parts[2])
        self.assertTrue(lines[4].startswith(
            "SwitchMode | SwitchMode(): incompatible function arguments."), lines[4])


if __name__ == "__main__":
    unittest.main()
