"""The dual-arm demo that the run command shows runs to a clean exit, and
every line it prints is true."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

import support

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo.sh")


class DemoTest(unittest.TestCase):
    def test_demo_exits_cleanly(self):
        with tempfile.TemporaryDirectory(prefix="orvane-demo-test-") as temp:
            run = subprocess.run(["bash", DEMO, support.BUILD_DIR, sys.executable],
                                 env=dict(os.environ, TMPDIR=temp),
                                 capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])
            # The demo's own temporary files and folders are gone.
            self.assertEqual(os.listdir(temp), [])
        for text in ("Step 1: connect", "stopped by the monitor", "done"):
            self.assertIn(text, run.stdout)

        # The grasp and the release are shown as reached, not as the grippers
        # were when Grasp or Move returned; once released, the object pulls no more.
        grippers = re.findall(r"(left|right) gripper: width (\S+) m, force (\S+) N", run.stdout)
        self.assertEqual([(side, float(force)) for side, _, force in grippers[:2]],
                         [("left", 20.0), ("right", 20.0)], run.stdout)
        self.assertEqual(grippers[2:], [("left", "0.080", "0.0"), ("right", "0.080", "0.0")],
                         run.stdout)
        released = re.search(r"grippers opened: object released\n.*the left arm feels (\S+) N",
                             run.stdout)
        self.assertIsNotNone(released, run.stdout)
        self.assertEqual(released.group(1), "0.0", run.stdout)

        # Up to the monitor's stop, the only warnings are the stop itself and a
        # monitor loop that overran its interval on a busy machine.
        before_stop = run.stdout[:run.stdout.index("stopped by the monitor")] + run.stderr
        expected = ("are about to collide, stopping both robots",
                    "The current monitor loop took more time")
        warnings = [line for line in before_stop.splitlines() if "[warning]" in line
                    and not any(text in line for text in expected)]
        self.assertEqual(warnings, [])


if __name__ == "__main__":
    unittest.main()
