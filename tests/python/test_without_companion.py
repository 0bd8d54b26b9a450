"""orvaneqelm used without orvanezkt: the single-arm types are unknown, so
calls that take them fail to match, and calls that return them fail after the
native operation has run; everything else works."""
import os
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
    print("connected", pair.connected())
    print("globals", sorted(pair.global_variables()[0]))
    for name in ("mode", "plan_info", "instances"):
        try:
            getattr(pair, name)()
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
        with support.SimServer([left, right]) as sim:
            for serial in (left, right):
                sim.command("mode", serial, 7)  # plan execution: plan_info asks the arms
            run = subprocess.run([sys.executable, "-c", SCRIPT, support.MODULE_DIR, left, right],
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            lines = run.stdout.splitlines()
            self.assertEqual(lines[:2], ["connected True", "globals ['counter', 'speed']"])
            unable = "Unable to convert function return value to a Python type! The signature was"
            for line, name, native in zip(lines[2:5], ("mode", "plan_info", "instances"),
                                          ("orvane::zkt::Mode", "orvane::zkt::PlanInfo",
                                           "orvane::zkt::Robot")):
                with self.subTest(name):
                    parts = line.split(" | ")
                    self.assertEqual(parts[0], name)
                    self.assertTrue(parts[1].startswith(unable), parts[1])
                    self.assertIn(native, parts[1])
                    self.assertTrue(parts[2].startswith("Unregistered type : "), parts[2])
            self.assertTrue(lines[5].startswith("SwitchMode | SwitchMode(): incompatible function "
                                                "arguments."), lines[5])
            # plan_info ran on both arms before its result failed to convert.
            self.assertEqual([r for r in sim.command("data-requests", left) if r == 3], [3])
            self.assertEqual([r for r in sim.command("data-requests", right) if r == 3], [3])


if __name__ == "__main__":
    unittest.main()
