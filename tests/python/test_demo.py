"""The dual-arm demo that the run command shows runs to a clean exit."""
import os
import subprocess
import sys
import unittest

import support

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo.sh")


class DemoTest(unittest.TestCase):
    def test_demo_exits_cleanly(self):
        run = subprocess.run(["bash", DEMO, support.BUILD_DIR, sys.executable],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])
        for text in ("Step 1: connect", "stopped by the monitor", "done"):
            self.assertIn(text, run.stdout)


if __name__ == "__main__":
    unittest.main()
