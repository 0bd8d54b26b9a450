"""scripts/run-benchmarks.sh builds the benchmarks it runs, or fails with a
clear message: never a success with nothing run, nor with a benchmark that
reported an error. Runs it on small stand-in
build trees (fake_bench/)."""
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "run-benchmarks.sh")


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
