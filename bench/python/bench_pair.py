"""Per-call time of RobotPair.mode() and RobotPair.states() from Python beside
the same calls from C++ on the same pair, against two simulated arms. Both
sides give the median of five runs. Then the time a list of ten million items
takes to be refused, as a global variable's value and as a joint vector (the
lists are built before the timing).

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
        refusals = [(name, per_call_ns(lambda: refused(call), min_time))
                    for name, call in long_lists(pair)]
        del pair
    print()
    print(f"{'call':<22}{'Python':>12}{'C++':>12}{'added by Python':>18}")
    for name, python_ns, cpp_ns in rows:
        print(f"{'RobotPair.' + name + '()':<22}{python_ns:>9.0f} ns{cpp_ns:>9.0f} ns"
              f"{python_ns - cpp_ns:>15.0f} ns")
    print()
    print(f"{'refused list of 10**7 items':<48}{'per call':>12}")
    for name, ns in refusals:
        print(f"{name:<48}{ns / 1e6:>9.3f} ms")
    return 0


def long_lists(pair):
    """(name, call) for each refusal timed; the lists are built here."""
    seven = [0.0] * 7
    calls = []
    for kind, item in (("ints", 1), ("floats", 0.5), ("strings", "ab")):
        value = [item] * 10**7
        calls.append((f"SetGlobalVariables, {kind}",
                      lambda value=value: pair.SetGlobalVariables(({"counter": value}, {}))))
    positions = [0.0] * 10**7
    calls.append(("SendJointPosition, floats", lambda: pair.SendJointPosition(
        (positions, seven), (seven, seven), (seven, seven), (seven, seven))))
    return calls


def refused(call):
    try:
        call()
    except ValueError:
        return
    raise AssertionError("the long list was not refused")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
