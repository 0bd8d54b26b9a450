"""scripts/run-benchmarks.sh builds the benchmarks it runs, or fails with a
clear message: never a success with nothing run, nor with a benchmark that
reported an error. Runs it on small stand-in
build trees (fake_bench/)."""
import glob
import importlib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "run-benchmarks.sh")
BUILT_PROGRAM = re.compile(r'BuiltProgram\("([^"]+)"\)')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def programs_started(sources):
    """Build-tree paths of the programs that `sources` (relative to the root)
    start through BuiltProgram, also in the project headers they include."""
    programs, seen, todo = set(), set(), list(sources)
    while todo:
        rel = os.path.normpath(todo.pop())
        if rel in seen or not os.path.isfile(os.path.join(ROOT, rel)):
            continue
        seen.add(rel)
        with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
            text = f.read()
        programs.update(BUILT_PROGRAM.findall(text))
        for name in INCLUDE.findall(text):  # tests/support is on the path as support/
            todo += [name, os.path.join("tests", name), os.path.join(os.path.dirname(rel), name)]
    return programs


class RunBenchmarksTest(unittest.TestCase):
    def run_on(self, configure_args):
        """run-benchmarks.sh --brief on a fresh stand-in build, configured
        with `configure_args` (None: not configured); returns (status, output)."""
        with tempfile.TemporaryDirectory(prefix="orvane-bench-") as build:
            if configure_args is not None:
                subprocess.run(["cmake", "-S", os.path.join(HERE, "fake_bench"), "-B", build,
                                *configure_args], check=True, capture_output=True)
            run = subprocess.run(["bash", SCRIPT, "--brief", build], capture_output=True,
                                 text=True, timeout=120)
            return run.returncode, run.stdout + run.stderr

    def test_builds_what_it_runs(self):
        status, output = self.run_on([])
        self.assertEqual(status, 0, output)
        self.assertIn("bench_fake ran with: --benchmark_min_time=0.01", output)

    def test_the_benchmarks_target_builds_every_program_a_benchmark_starts(self):
        """The run command builds only the demo: a program that a benchmark
        starts, a test peer say, must come with orvane_benchmarks."""
        with tempfile.TemporaryDirectory(prefix="orvane-bench-deps-") as build:
            query = os.path.join(build, ".cmake", "api", "v1", "query")
            os.makedirs(query)
            open(os.path.join(query, "codemodel-v2"), "w").close()
            # Configured as the run command configures its build.
            python = subprocess.run(
                ["bash", "-c", f"source '{ROOT}/scripts/common.sh' && find_python313"],
                capture_output=True, text=True).stdout.strip()
            python_args = [f"-DPython_EXECUTABLE={python}"] if python else []
            subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                            *python_args], check=True, capture_output=True, timeout=300)
            reply = os.path.join(build, ".cmake", "api", "v1", "reply")
            with open(glob.glob(os.path.join(reply, "codemodel-v2-*.json"))[0]) as f:
                configuration = json.load(f)["configurations"][0]
            targets = {}
            for t in configuration["targets"]:
                with open(os.path.join(reply, t["jsonFile"])) as f:
                    targets[t["id"]] = json.load(f)
            by_name = {t["name"]: t for t in targets.values()}
            built = {}  # artifact -> target
            for t in targets.values():
                for artifact in t.get("artifacts", []):
                    built[artifact["path"]] = t["name"]

            def closure(target):
                names, todo = set(), [target]
                while todo:
                    t = todo.pop()
                    for d in t.get("dependencies", []):
                        if targets[d["id"]]["name"] not in names:
                            names.add(targets[d["id"]]["name"])
                            todo.append(targets[d["id"]])
                return names

            benchmarks = by_name["orvane_benchmarks"]
            with_benchmarks = closure(benchmarks)
            started = {}
            for name in with_benchmarks:
                sources = [s["path"] for s in by_name[name].get("sources", [])]
                for program in programs_started(sources):
                    started[program] = name
            # bench/python/bench_pair.py, run beside the module it times, serves
            # its arms from the tests' simulated controller.
            if "orvane_bench_native" in with_benchmarks:
                os.environ["ORVANE_BUILD_DIR"] = build
                sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
                support = importlib.import_module("support")
                started[os.path.relpath(support.SIM_SERVER, build)] = "bench_pair.py"
            self.assertIn("tests/bin/zkt_impl_client_peer", started)  # the scan finds them
            for program, by in sorted(started.items()):
                with self.subTest(program=program, started_by=by):
                    self.assertIn(built.get(program), with_benchmarks)

    def test_a_benchmark_that_reports_an_error_fails_the_run(self):
        status, output = self.run_on(["-DFAKE_BENCH=error"])
        self.assertEqual(status, 1, output)
        self.assertIn("reported an error:\nBM_Fake/real_time   ERROR OCCURRED: "
                      "'fake peer did not start'", output)

    def test_nothing_to_run_is_a_failure(self):
        cases = [
            ("not configured", None, "is not configured"),
            ("benchmarks off", ["-DFAKE_BENCH=OFF"], "could not build the benchmarks"),
            ("none built", ["-DFAKE_BENCH=none"], "no benchmark found"),
        ]
        for name, configure_args, message in cases:
            with self.subTest(name):
                status, output = self.run_on(configure_args)
                self.assertEqual(status, 1, output)
                self.assertIn(message, output)


if __name__ == "__main__":
    unittest.main()
