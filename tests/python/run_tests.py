"""Runs the Python tests of the modules against simulated controllers.

    python3.13 tests/python/run_tests.py BUILD_DIR [NAME_PATTERN...]

BUILD_DIR holds python/ (the modules) and sim/orvane_sim_server. Run it inside
scripts/isolated.sh: the tests open DDS. NAME_PATTERNs select tests as
unittest's -k does. The last line printed is "N passed, N failed"; the exit
status is 1 when a test failed or none ran.
"""
import faulthandler
import os
import sys
import unittest


class _CountingResult(unittest.TextTestResult):
    """Counts each test once: failed if it or any of its subtests failed."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0
        self.failed_ids = set()

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.failed_ids.add(test.id())

    def addError(self, test, err):
        super().addError(test, err)
        self.failed_ids.add(test.id())

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.failed_ids.add(test.id())

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self.failed_ids.add(test.id())


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    # A crash of the interpreter prints the Python stack of every thread.
    faulthandler.enable()
    os.environ["ORVANE_BUILD_DIR"] = os.path.abspath(argv[1])
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    loader = unittest.TestLoader()
    if len(argv) > 2:
        loader.testNamePatterns = [p if "*" in p else f"*{p}*" for p in argv[2:]]
    suite = loader.discover(here, pattern="test_*.py", top_level_dir=here)
    runner = unittest.TextTestRunner(verbosity=2, resultclass=_CountingResult)
    result = runner.run(suite)
    failed = len(result.failed_ids)
    sys.stderr.flush()
    print(f"{result.passed} passed, {failed} failed", flush=True)
    return 1 if failed or result.passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
