"""The dual-arm demo that the run command shows runs to a clean exit, and
every line it prints is true; a program the run command starts can be
interrupted as from a terminal and still stop its arms, and the simulated
controller never outlives the run."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

import support

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DEMO = os.path.join(ROOT, "examples", "demo.sh")
ISOLATED = os.path.join(ROOT, "scripts", "isolated.sh")

# Enables the arms, says so, and waits to be interrupted; then stops them.
WAITING_PROGRAM = """\
import sys, time
import orvanezkt
from orvaneqelm import RobotPair
pair = RobotPair((sys.argv[1], sys.argv[2]))
pair.Enable()
while not pair.operational():
    time.sleep(0.01)
try:
    print("program: ready", flush=True)
    while True:
        time.sleep(1)
finally:
    pair.Stop()
    print("program: stopped both arms", flush=True)
"""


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
        # (A further approach may stop one arm alone, which the warning names.)
        expected = ("are about to collide, stopping ",
                    "The current monitor loop took more time")
        warnings = [line for line in before_stop.splitlines() if "[warning]" in line
                    and not any(text in line for text in expected)]
        self.assertEqual(warnings, [])


def is_server(pid):
    """Whether `pid` is a simulated controller that has not ended (a zombie
    has ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z" and os.readlink(f"/proc/{pid}/exe") == os.path.realpath(support.SIM_SERVER)
    except OSError:
        return False


def children(pid):
    """The process ids whose parent is `pid`."""
    with open(f"/proc/{pid}/task/{pid}/children", encoding="utf-8") as f:
        return [int(child) for child in f.read().split()]


class InterruptTest(unittest.TestCase):
    """The run command's way (examples/demo.sh inside scripts/isolated.sh,
    one process through their execs) run in a process group of its own, as a
    terminal's foreground job, and signalled as Ctrl-C or a kill would."""

    def run_until_ready(self, folder):
        """Starts the run with WAITING_PROGRAM; returns the process, its
        output so far and the simulated controller's process id once the
        program is ready."""
        with open(os.path.join(folder, "waiting.py"), "w", encoding="utf-8") as f:
            f.write(WAITING_PROGRAM)
        os.mkdir(os.path.join(folder, "tmp"))
        run = subprocess.Popen([ISOLATED, "bash", DEMO, support.BUILD_DIR, sys.executable, "waiting.py"],
                               cwd=folder, env=dict(os.environ, TMPDIR=os.path.join(folder, "tmp")),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, process_group=0,
                               # Ctrl-C's own action, as a program started from a
                               # terminal has it, even where these tests were started
                               # with it ignored (behind & in a script), which the
                               # run and its interpreter would keep.
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        servers = []

        def end_all():
            # Whatever a failed test leaves running: the run and its controller.
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
            for pid in servers:
                if is_server(pid):
                    os.kill(pid, signal.SIGKILL)

        # A run that hangs fails the test instead of holding up the suite.
        watchdog = threading.Timer(120, end_all)
        watchdog.start()
        self.addCleanup(end_all)
        self.addCleanup(watchdog.cancel)
        output = []
        for line in run.stdout:
            output.append(line)
            if line.startswith("program: ready"):
                break
        self.assertIn("program: ready\n", output, "".join(output))
        servers += [pid for pid in children(run.pid) if is_server(pid)]
        self.assertEqual(len(servers), 1, "".join(output))
        return run, output, servers[0]

    def finish(self, run, output):
        output.extend(run.stdout)
        run.stdout.close()
        run.wait()
        return "".join(output)

    def test_ctrl_c_reaches_the_program_alone(self):
        with tempfile.TemporaryDirectory(prefix="orvane-interrupt-") as folder:
            run, output, server = self.run_until_ready(folder)
            # Outside the terminal's reach: another session than the run's.
            self.assertNotEqual(os.getsid(server), os.getsid(run.pid))
            os.killpg(run.pid, signal.SIGINT)
            text = self.finish(run, output)
            # The program's clean-up still found its controller.
            self.assertIn("program: stopped both arms", text)
            self.assertIn("KeyboardInterrupt", text)
            self.assertEqual(run.returncode, -signal.SIGINT, text)
            self.assertFalse(is_server(server), "the simulated controller outlived the run")
            self.assertEqual(os.listdir(os.path.join(folder, "tmp")), [])  # the script's log

    def test_controller_ends_with_the_run(self):
        # (signal, to whom): the program killed; the whole run killed outright.
        cases = [("program killed", signal.SIGKILL, "program"),
                 ("run killed", signal.SIGKILL, "group"),
                 ("run terminated", signal.SIGTERM, "group")]
        for name, sig, target in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="orvane-interrupt-") as folder:
                run, output, server = self.run_until_ready(folder)
                if target == "program":
                    program, = [pid for pid in children(run.pid) if pid != server]
                    os.kill(program, sig)
                else:
                    os.killpg(run.pid, sig)
                text = self.finish(run, output)
                self.assertNotEqual(run.returncode, 0, text)
                self.assertTrue(support.wait_until(lambda: not is_server(server), timeout=30),
                                "the simulated controller outlived the run")


if __name__ == "__main__":
    unittest.main()
