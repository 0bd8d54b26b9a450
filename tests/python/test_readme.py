"""The README's Python example, and the C++ examples, run as the README says
to run one's own program (`bash scripts/run.sh my_program.py`): through
examples/demo.sh, with the simulated arms and held object, in the caller's
folder."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

import support
import orvaneqelm

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DEMO = os.path.join(ROOT, "examples", "demo.sh")
# examples/demo.sh's held object: a spring of 1000 N/m, 0.3 m long at rest,
# between the tool points, that the left arm feels.
STIFFNESS, REST_LENGTH = 1000.0, 0.30


def readme_example():
    """The Python block of the README's "Example" section."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = re.search(r"^## Example\n(.*?)^## ", readme, re.S | re.M)
    block = section and re.search(r"^```python\n(.*?)^```", section.group(1), re.S | re.M)
    return readme, block and block.group(1)


class ReadmeTest(unittest.TestCase):
    def test_example_runs_as_documented(self):
        readme, example = readme_example()
        self.assertIsNotNone(example, "no Python block in the README's Example section")
        self.assertTrue("bash scripts/run.sh my_program.py" in readme,
                        "the README no longer shows how to run one's own program")
        with tempfile.TemporaryDirectory(prefix="orvane-readme-") as folder:
            with open(os.path.join(folder, "my_program.py"), "w", encoding="utf-8") as f:
                f.write(example)
            # scripts/run.sh runs examples/demo.sh with the program, in the caller's folder.
            run = subprocess.run(["bash", DEMO, support.BUILD_DIR, sys.executable, "my_program.py"],
                                 cwd=folder, capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])
            # The monitor's mesh folders are in the working folder, as the README says.
            for mesh_dir in ("L_coll_meshes", "R_coll_meshes"):
                files = os.listdir(os.path.join(folder, mesh_dir))
                self.assertTrue(any(name.endswith(".stl") for name in files), (mesh_dir, files))

    def test_interpreters_named_run(self):
        """Every interpreter that a README command names runs here as CPython
        3.13 (a bare `python3.13` is pyenv's shim, which refuses to run)."""
        readme, _ = readme_example()
        named = set(re.findall(r"(?:^|\s)(\S*python3\.13)\s+(?:-c|-B|\S+\.py)", readme, re.M))
        self.assertTrue(named, "the README names no interpreter")
        for interpreter in named:
            with self.subTest(interpreter=interpreter):
                run = subprocess.run([interpreter, "-c", "import sys; print(sys.version_info[:2])"],
                                     capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout), (0, "(3, 13)\n"), run.stderr)

    def test_cpp_examples_run_on_the_simulated_arms(self):
        examples = os.path.join(support.BUILD_DIR, "examples")
        names = ("two_arm_link", "two_robots", "robot_pair_demo", "collision_monitor")
        for name in names:
            with self.subTest(example=name), tempfile.TemporaryDirectory(prefix="orvane-ex-") as top:
                folder, temp = os.path.join(top, "work"), os.path.join(top, "tmp")
                os.mkdir(folder)
                os.mkdir(temp)
                program = os.path.join(examples, name)
                self.assertTrue(os.access(program, os.X_OK), f"{program} is not built")
                run = subprocess.run(["bash", DEMO, support.BUILD_DIR, sys.executable, program],
                                     cwd=folder, env=dict(os.environ, TMPDIR=temp),
                                     capture_output=True, text=True, timeout=300)
                self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])
                # Nothing is left in the temporary folder; the monitor works in
                # the working folder, as the README says.
                self.assertEqual(os.listdir(temp), [])
                left_behind = sorted(os.listdir(folder))
                self.assertEqual(left_behind, ["L_coll_meshes", "R_coll_meshes"]
                                 if name == "collision_monitor" else [])
                if name == "robot_pair_demo":
                    self.check_pull(run.stdout)

    def check_pull(self, output):
        """robot_pair_demo prints the pull that the simulated arm feels: the
        spring's at the distance it prints, and about the 5 N it asked for
        after the tensioned move."""
        shown = re.findall(r"apart (\S+) m\n  the left arm feels (\S+) N, pull (\S+) N", output)
        self.assertEqual(len(shown), 2, output)
        for apart, felt, pull in shown:
            spring = STIFFNESS * (float(apart) - REST_LENGTH)
            self.assertAlmostEqual(float(pull), spring, delta=0.2, msg=output)
            self.assertAlmostEqual(float(felt), abs(spring), delta=0.2, msg=output)
        self.assertAlmostEqual(float(shown[-1][2]), 5.0, delta=1.0, msg=output)


class ReadmeStatementsTest(support.PairTestCase):
    """What the README says of the errors and of the global variables, as a
    program on the simulated arms meets it."""

    def test_which_errors_name_the_arm(self):
        from orvanezkt import CoordType, Mode
        p = self.pair
        seven, ones = [0.0] * 7, [1.0] * 7

        def joints(second=seven):
            p.SendJointPosition((seven, second), (seven, seven), (ones, ones), (ones, ones))

        cases = [
            ("not in the mode", Mode.IDLE, lambda: joints(), RuntimeError,
             "[orvane::qelm::RobotPair::SendJointPosition](first) Robot is not in an applicable "
             "control mode"),
            ("a refused argument", Mode.NRT_JOINT_POSITION, lambda: joints([0.0] * 6), ValueError,
             "[orvane::qelm::RobotPair::SendJointPosition](second) Size of input vector "
             "[positions] does not match robot DoF"),
            ("a refused frame", Mode.IDLE,
             lambda: p.SetForceControlFrame((CoordType.WORLD, CoordType.WORLD),
                                            ([0.0] * 7, [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0])),
             RuntimeError, "[orvane::qelm::RobotPair::SetForceControlFrame](first) Input "
             "parameter [T_in_root] contains a zero quaternion"),
            ("not operational", Mode.NRT_JOINT_POSITION, lambda: joints(), RuntimeError,
             "[orvane::zkt::Robot::SendJointPosition] Robot is not operational: Not enabled"),
            ("not in IDLE", Mode.NRT_JOINT_POSITION, lambda: p.LockExternalAxes((True, True)),
             RuntimeError, "[orvane::zkt::Robot::LockExternalAxes] Robot is not in IDLE mode"),
            ("a plan an arm lacks", Mode.NRT_PLAN_EXECUTION,
             lambda: p.ExecutePlan(("PLAN-Demo", "NoSuchPlan")), ValueError,
             "[orvane::qelm::RobotPair::ExecutePlan](second) The specified plan [NoSuchPlan] "
             "does not exist"),
        ]
        for name, mode, call, error, text in cases:
            with self.subTest(name):
                self.switch_mode(mode)
                if name == "not operational":
                    self.sim.command("safety-state", self.right, 72)  # not enabled
                    self.assertTrue(support.wait_until(lambda: not p.operational()))
                with self.assertRaises(error) as raised:
                    call()
                self.assertEqual(str(raised.exception), text)
                self.sim.command("safety-state", self.right, 12)
                self.assertTrue(support.wait_until(p.operational))

    def test_which_accessors_raise(self):
        """The accessors that ask the arms raise the errors the README shows."""
        from orvanezkt import Mode
        readme, _ = readme_example()
        shown = {name: text for text, name in re.findall(
            r"`RuntimeError: (\[orvane::qelm::RobotPair::(\w+)\]\(first\) [^`]*)`", readme)}
        plan_list_procedure = 23
        cases = [("plan_info", lambda: None),
                 ("plan_list", lambda: self.sim.command("fail", self.left, plan_list_procedure, 1))]
        self.switch_mode(Mode.IDLE)
        for name, refuse in cases:
            with self.subTest(name):
                self.assertIn(name, shown)
                refuse()
                with self.assertRaises(RuntimeError) as raised:
                    getattr(self.pair, name)()
                self.assertEqual(str(raised.exception), shown[name])
        self.switch_mode(Mode.NRT_PLAN_EXECUTION)
        self.assertEqual(len(self.pair.plan_info()), 2)

    def test_what_a_global_variable_keeps(self):
        self.assertEqual(self.pair.global_variables(), ({"counter": 0, "speed": 0.5},) * 2)
        for sent, read in [(0.123456789, 0.123457), (123456789.0, 123457000.0),
                           (2147483647, 2147483647), (2147483648, 2147480000.0),
                           (True, 1), ("a b c", ["a", "b", "c"]), ("", []), ("   ", []),
                           ("3", 3), ("word", "word"), ([1, 2], [1, 2])]:
            with self.subTest(sent=sent):
                self.pair.SetGlobalVariables(({"counter": sent}, {"counter": 0}))
                value = self.pair.global_variables()[0]["counter"]
                self.assertEqual((value, type(value)), (read, type(read)))
        self.pair.SetGlobalVariables(({"counter": 0}, {"counter": 0}))
        # What another program stored.
        for stored, read in [("3000000000", 3000000000.0), ("1e-400", "1e-400"),
                             ("Pick 2", "Pick 2")]:
            with self.subTest(stored=stored):
                self.sim.command("global", self.left, "counter", stored)
                value = self.pair.global_variables()[0]["counter"]
                self.assertEqual((value, type(value)), (read, type(read)))
                self.pair.SetGlobalVariables(({"counter": 0}, {"counter": 0}))
        with self.assertRaises(ValueError):
            self.pair.SetGlobalVariables(({"counter": "a\tb"}, {"counter": 0}))
        p = self.pair
        with support.temporary_working_dir():  # the monitor's meshes go there
            monitor = orvaneqelm.SelfCollisionMonitor(p)
            for name, call in [("ClearFault", lambda: p.ClearFault(-1)),
                               ("SetVelocityScale", lambda: p.SetVelocityScale((-1, 50))),
                               ("ExecutePlan", lambda: p.ExecutePlan((-1, 0))),
                               ("SetDigitalOutputs", lambda: p.SetDigitalOutputs(({-1: True}, {}))),
                               ("Start", lambda: monitor.Start(-1))]:
                with self.subTest(name):
                    with self.assertRaises(TypeError):
                        call()
            del monitor


if __name__ == "__main__":
    unittest.main()
