"""Per-call time of RobotPair.mode() and RobotPair.states() from Python beside
the same calls from C++ on the same pair, against two simulated arms. Both
sides give the median of five runs.

    python3.13 bench/python/bench_pair.py BUILD_DIR [--brief]

Run inside scripts/isolated.sh (scripts/run-benchmarks.sh does). Prints the
figures; asserts nothing.
"""
import os
import statistics
import sys
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))


def per_call_ns(call, min_time):
    """Median of five timeit runs, each at least `min_time` seconds long, in ns per call."""
    timer = timeit.Timer(call)
    number = 1
    while timer.timeit(number) < min_time:
        number *= 2
    return statistics.median(timer.repeat(repeat=5, number=number)) / number * 1e9


def main(argv):
    build = os.path.abspath(argv[1])
    brief = "--brief" in argv[2:]
    min_time = 0.01 if brief else 1.0
    os.environ["ORVANE_BUILD_DIR"] = build
    sys.path[:0] = [os.path.join(HERE, "..", "..", "tests", "python"),
                    os.path.join(build, "bench", "python")]
    import support
    import orvanezkt  # noqa: F401
    import orvaneqelm
    import orvane_bench_native

    left, right = support.next_serial(), support.next_serial()
    with support.SimServer([left, right]) as _:
        pair = orvaneqelm.RobotPair((left, right))
        native = orvane_bench_native.run(pair, min_time)
        rows = []
        for name in ("mode", "states"):
            python_ns = per_call_ns(getattr(pair, name), min_time)
            cpp_ns = native[f"C++/RobotPair::{name}"]
            rows.append((name, python_ns, cpp_ns))
        del pair
    print()
    print(f"{'call':<22}{'Python':>12}{'C++':>12}{'added by Python':>18}")
    for name, python_ns, cpp_ns in rows:
        print(f"{'RobotPair.' + name + '()':<22}{python_ns:>9.0f} ns{cpp_ns:>9.0f} ns"
              f"{python_ns - cpp_ns:>15.0f} ns")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
