"""Objects that were never constructed, a second __init__, and pickling, for
every class of both modules: no native code runs on a missing native object,
a constructed one is never built again, and no pickling protocol builds one
behind pybind11's back."""
import collections
import json
import os
import pickle
import subprocess
import sys
import textwrap
import unittest

import support
from support import CountingSequence
import orvanezkt
from orvanezkt import Coord, JPos, Mode
import orvaneqelm
from orvaneqelm import (BimanualPrimitives, GripperPair, ReferenceArm, RobotPair,
                        SelfCollisionMonitor)

MODULES = (orvanezkt, orvaneqelm)
INITIALISERS = ("__init__", "__setstate__")  # they build the native object

# Runs each case (module, class, what to do, member) on a never-constructed
# object in a forked process of its own, eight at a time, and prints one
# result per case: the exception raised, "returned", or how the process
# ended. The forks share one interpreter start; nothing here opens DDS.
RUNNER = textwrap.dedent("""
    import json, os, sys
    sys.path.insert(0, sys.argv[1])
    import orvanezkt, orvaneqelm

    def call(method, fillers):
        # pybind11 converts a call's arguments in order, self first, so any
        # arguments of a number the method takes reach the check of self.
        for count in range(10):
            for filler in fillers:
                try:
                    return method(*[filler] * count)
                except TypeError as e:
                    if "incompatible function arguments" not in str(e):
                        raise
        raise AssertionError("no number of arguments fits")

    def run(case):
        module, cls_name, action, member = case
        cls = getattr(sys.modules[module], cls_name)
        obj = cls.__new__(cls)
        if action == "call":
            call(getattr(obj, member), (obj, 0))
        elif action == "get":
            getattr(obj, member)
        elif action == "set":
            setattr(obj, member, getattr(cls(), member))
        elif action == "argument":  # the object as the argument of a constructor
            getattr(orvaneqelm, member)(obj)

    def finish(pid, status):
        index, pipe = running.pop(pid)
        with pipe:
            outcome = pipe.read().decode()  # short: written whole before the exit
        if os.WIFSIGNALED(status):
            outcome = f"killed by signal {os.WTERMSIG(status)}"
        elif os.WEXITSTATUS(status) != 0:
            outcome = f"exited with status {os.WEXITSTATUS(status)}: {outcome}"
        results[index] = outcome

    cases = json.load(sys.stdin)
    results = [None] * len(cases)
    running = {}  # pid: (case index, read end of its pipe)
    for index, case in enumerate(cases):
        if len(running) == 8:
            finish(*os.wait())
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read)
            try:
                run(case)
                outcome = "returned"
            except BaseException as e:
                outcome = f"{type(e).__name__}: {e}"
            os.write(write, outcome.encode())
            os._exit(0)
        os.close(write)
        running[pid] = (index, os.fdopen(read, "rb"))
    while running:
        finish(*os.wait())
    print(json.dumps(results))
""")


def bound_classes():
    """(module, class) for every class and enum that the modules register."""
    return [(module, cls) for module in MODULES for cls in vars(module).values()
            if isinstance(cls, type) and type(cls).__name__ == "pybind11_type"]


def unconstructed_cases():
    """Every method and property of every bound class, found by introspection
    so that a new one is covered too."""
    cases = []
    for module, cls in bound_classes():
        for name, member in vars(cls).items():
            if name in INITIALISERS:
                continue
            if type(member) is property:  # the static ones are the class's own
                cases.append((module.__name__, cls.__name__, "get", name))
                if member.fset is not None:
                    cases.append((module.__name__, cls.__name__, "set", name))
            elif callable(member) and type(member).__name__ == "instancemethod":
                cases.append((module.__name__, cls.__name__, "call", name))
    return cases


def run_forked(cases):
    run = subprocess.run([sys.executable, "-c", RUNNER, support.MODULE_DIR],
                         input=json.dumps(cases), capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        raise AssertionError(run.stderr[-3000:])
    return json.loads(run.stdout.splitlines()[-1])


class UnconstructedTest(unittest.TestCase):
    def test_every_method_refuses(self):
        cases = unconstructed_cases()
        # The introspection finds what it must: methods, fields, enum members.
        found = {(c[1], c[2], c[3]) for c in cases}
        for want in [("RobotPair", "call", "connected"), ("GripperPair", "call", "params"),
                     ("SelfCollisionMonitor", "call", "Stop"), ("Robot", "call", "info"),
                     ("BimanualPrimitives", "call", "MoveTensioned"),
                     ("RobotInfo", "set", "serial_number"), ("Coord", "get", "ref_frame"),
                     ("ReferenceArm", "get", "value"), ("Mode", "call", "__int__")]:
            self.assertIn(want, found)
        cases += [("orvaneqelm", "RobotPair", "argument", name)
                  for name in ("GripperPair", "BimanualPrimitives", "SelfCollisionMonitor")]
        outcomes = run_forked(cases)
        self.assertEqual(len(outcomes), len(cases))
        for case, outcome in zip(cases, outcomes):
            with self.subTest(case):
                self.assertEqual(
                    outcome, f"TypeError: {case[0]}.{case[1]} object is not initialised: "
                             "its __init__ was not called")

    def test_init_completes_an_unconstructed_object(self):
        info = orvanezkt.RobotInfo.__new__(orvanezkt.RobotInfo)
        info.__init__()
        info.serial_number = "Talvo4-1"
        self.assertEqual(info.serial_number, "Talvo4-1")
        arm = ReferenceArm.__new__(ReferenceArm)
        arm.__setstate__(2)  # as unpickling does
        self.assertEqual(arm, ReferenceArm.RIGHT)


def already_initialised(obj, name="__init__"):
    return (f"{type(obj).__module__}.{type(obj).__qualname__} object is already initialised: "
            f"its {name} cannot run again")


class SecondInitTest(unittest.TestCase):
    def test_records_keep_their_values(self):
        records = [cls for _, cls in bound_classes() if cls.__module__ == "orvanezkt"
                   and not hasattr(cls, "__members__") and cls is not orvanezkt.Robot]
        self.assertIn(orvanezkt.RobotStates, records)
        for cls in records:
            with self.subTest(cls.__name__):
                record = cls()
                with self.assertRaises(RuntimeError) as raised:
                    record.__init__()
                self.assertEqual(str(raised.exception), already_initialised(record))
        info = orvanezkt.RobotInfo()
        info.serial_number = "Talvo4-1"
        with self.assertRaises(RuntimeError):
            info.__init__()
        self.assertEqual(info.serial_number, "Talvo4-1")

    def test_enum_members_keep_their_values(self):
        enums = [cls for _, cls in bound_classes() if hasattr(cls, "__members__")]
        self.assertEqual(len(enums), 4)
        for member in (m for cls in enums for m in cls.__members__.values()):
            for name in INITIALISERS:
                with self.subTest(f"{member} {name}"):
                    before = int(member)
                    with self.assertRaises(RuntimeError) as raised:
                        getattr(member, name)(before + 1)
                    self.assertEqual(str(raised.exception), already_initialised(member, name))
                    self.assertEqual(int(member), before)


# Pickles objects of every class given on stdin, one outcome line per case,
# in this one process: live dual-arm objects and arm handles need simulated
# arms, whose threads a fork would not carry. An abort ends the process at
# its case; the parent reports it there.
PICKLER = textwrap.dedent("""
    import json, pickle, sys
    sys.path.insert(0, sys.argv[1])
    import support
    import orvanezkt, orvaneqelm

    def instances(cls, live):
        if hasattr(cls, "__members__"):
            return list(cls.__members__.values())
        return [live[cls.__name__]] if cls.__name__ in live else [cls()]

    def round_trip(obj, way, protocol):
        if way == "dumps":
            return pickle.loads(pickle.dumps(obj, protocol))
        rebuild, args = obj.__reduce__() if way == "__reduce__" else obj.__reduce_ex__(protocol)
        return rebuild(*args)

    cases = json.load(sys.stdin)
    serials = [support.next_serial(), support.next_serial()]
    with support.SimServer(serials), support.temporary_working_dir():
        pair = orvaneqelm.RobotPair(tuple(serials))
        live = {"RobotPair": pair, "GripperPair": orvaneqelm.GripperPair(pair),
                "BimanualPrimitives": orvaneqelm.BimanualPrimitives(pair),
                "SelfCollisionMonitor": orvaneqelm.SelfCollisionMonitor(pair),
                "Robot": pair.instances()[0]}
        print("ready", flush=True)
        for module, name, way, protocol in cases:
            cls = getattr(sys.modules[module], name)
            try:
                for obj in instances(cls, live):
                    back = round_trip(obj, way, protocol)
                    if type(back) is not cls or back != obj:
                        raise AssertionError(f"{obj!r} came back as {back!r}")
                outcome = "round trip"
            except Exception as e:
                outcome = f"{type(e).__name__}: {e}"
            print("outcome", json.dumps(outcome), flush=True)
        del live, pair
""")


class PicklingTest(unittest.TestCase):
    def test_enum_members_round_trip_and_other_objects_refuse(self):
        protocols = range(pickle.HIGHEST_PROTOCOL + 1)  # 0 to 5
        ways = ([("dumps", p) for p in protocols] + [("__reduce__", None)] +
                [("__reduce_ex__", p) for p in protocols])
        # Every class, found by introspection: a new one that needs a pair to
        # be built fails here until the pickler builds it.
        cases = [(module.__name__, cls.__name__, way, protocol)
                 for module, cls in bound_classes() for way, protocol in ways]
        names = {case[1] for case in cases}
        self.assertLessEqual({"Mode", "ReferenceArm", "RobotInfo", "Robot", "RobotPair",
                              "SelfCollisionMonitor"}, names)
        run = subprocess.run([sys.executable, "-c", PICKLER, os.path.dirname(__file__)],
                             input=json.dumps(cases), capture_output=True, text=True, timeout=300)
        lines = run.stdout.splitlines()  # also the pair's log lines
        self.assertIn("ready", lines, run.stderr[-3000:])
        outcomes = [json.loads(line.split(" ", 1)[1]) for line in lines
                    if line.startswith("outcome ")]
        if len(outcomes) < len(cases):
            ended = (f"killed by signal {-run.returncode}" if run.returncode < 0
                     else f"exited with status {run.returncode}")
            outcomes += [ended] + ["not run"] * (len(cases) - len(outcomes) - 1)
        for case, outcome in zip(cases, outcomes):
            with self.subTest(case):
                module, name = case[:2]
                if hasattr(getattr(sys.modules[module], name), "__members__"):
                    self.assertEqual(outcome, "round trip")
                else:
                    self.assertEqual(outcome, f"TypeError: cannot pickle '{module}.{name}' object")


class PairSecondInitTest(support.PairTestCase):
    def test_dual_arm_classes_keep_their_arms(self):
        pair = self.pair
        with support.temporary_working_dir():
            monitor = SelfCollisionMonitor(pair)
        objects = {
            "RobotPair": (pair, (("other-1", "other-2"),)),
            "GripperPair": (GripperPair(pair), (pair,)),
            "BimanualPrimitives": (BimanualPrimitives(pair), (pair,)),
            "SelfCollisionMonitor": (monitor, (pair,)),
        }
        for name, (obj, args) in objects.items():
            with self.subTest(name):
                with self.assertRaises(RuntimeError) as raised:
                    obj.__init__(*args)
                self.assertEqual(str(raised.exception), already_initialised(obj))
        self.assertTrue(pair.connected())
        self.assertEqual([info.serial_number for info in pair.info()], [self.left, self.right])
        objects["GripperPair"][0].Stop()
        monitor.SetMinDistance(0.05)
        # A handle has no __init__ at all: pybind11 refuses it, before and after.
        robot, _ = pair.instances()
        with self.assertRaisesRegex(TypeError, "No constructor defined"):
            robot.__init__()
        self.assertTrue(robot.connected())

    def test_unconstructed_arguments_nested(self):
        cases = {
            "enum in a per-arm pair": lambda: self.pair.SwitchMode((Mode.__new__(Mode), Mode.IDLE)),
            "record in a map of a pair": lambda: self.pair.SetGlobalVariables(
                ({"joints": JPos.__new__(JPos)}, {})),
            "record in a list in a map": lambda: self.pair.SetGlobalVariables(
                ({"joints": [JPos(), JPos.__new__(JPos)]}, {})),
            "the same by keyword": lambda: self.pair.ExecutePrimitive(
                ("Home", "Home"), input_params=({"joints": [JPos.__new__(JPos)]}, {})),
            # Any sequence but str and bytes converts, so the guard looks inside them all.
            "record in a deque": lambda: self.pair.SetGlobalVariables(
                ({"joints": collections.deque([JPos.__new__(JPos)])}, {})),
            "record in a UserList": lambda: self.pair.SetGlobalVariables(
                ({"target": collections.UserList([Coord.__new__(Coord)])}, {})),
            "enum in a per-arm pair of the user's own": lambda: self.pair.SwitchMode(
                UserSequence(Mode.__new__(Mode), Mode.IDLE)),
            "record in a deque in a map in a UserList": lambda: self.pair.ExecutePrimitive(
                UserSequence("Home", "Home"),
                input_params=collections.UserList(
                    [{}, {"joints": collections.deque([JPos(), JPos.__new__(JPos)])}])),
        }
        for name, call in cases.items():
            with self.subTest(name):
                with self.assertRaisesRegex(TypeError, "object is not initialised"):
                    call()
        self.assertEqual(self.sim.requests(self.left), [])
        self.assertEqual(self.sim.requests(self.right), [])

        # Constructed objects go through the same containers.
        self.pair.SwitchMode(UserSequence(Mode.IDLE, Mode.IDLE))
        self.pair.SetGlobalVariables(collections.deque(
            [{"speed": collections.UserList([0.25, 0.5])}, {"counter": UserSequence(1, 2)}]))
        self.assertEqual(self.sim.command("globals", self.left)["speed"], "0.25 0.5")
        self.assertEqual(self.sim.command("globals", self.right)["counter"], "1 2")

    def test_what_the_conversion_reads_is_what_is_checked(self):
        # Sequences that answer differently when read again: the object
        # refused is the one the conversion takes, however often it reads.
        raw = {cls: cls.__new__(cls) for cls in (JPos, Coord, Mode)}
        p = self.pair
        cases = {
            "a list that is empty when first asked": (JPos, lambda: p.ExecutePrimitive(
                ("Home", "Home"), ({"joints": GrowingSequence(raw[JPos])}, {}))),
            "the same with a Coord": (Coord, lambda: p.SetGlobalVariables(
                ({"counter": GrowingSequence(raw[Coord])}, {}))),
            "an item that is another when read again": (JPos, lambda: p.SetGlobalVariables(
                ({"speed": ChangingSequence([JPos()], [raw[JPos]])}, {}))),
        }
        for name, (cls, call) in cases.items():
            with self.subTest(name):
                with self.assertRaises(TypeError) as raised:
                    call()
                self.assertEqual(str(raised.exception),
                                 f"orvanezkt.{cls.__name__} object is not initialised: "
                                 "its __init__ was not called")
        self.assertEqual(self.sim.requests(self.left), [])
        self.assertEqual(self.sim.requests(self.right), [])

        # A per-arm pair's items are read once each: what is sent is what was
        # read, a constructed mode here.
        self.switch_mode(Mode.NRT_JOINT_POSITION)
        p.SwitchMode(ChangingSequence([Mode.IDLE, Mode.IDLE], [raw[Mode], Mode.IDLE]))
        self.assertTrue(support.wait_until(lambda: p.mode() == (Mode.IDLE, Mode.IDLE)))

        # Constructed objects in the changing lists are taken.
        joints = JPos()
        joints.q_m = [0.5] + [0.0] * 6
        p.SetGlobalVariables(({"speed": GrowingSequence(joints)},
                              {"speed": ChangingSequence([JPos()], [joints])}))
        self.assertEqual([values["speed"] for values in p.global_variables()],
                         [[0.5] + [0.0] * 12] * 2)

    def test_a_sequence_of_a_length_its_place_refuses_is_not_read(self):
        # A per-arm pair takes two items and an array its own number: the
        # conversion refuses any other length before it reads an item, and
        # the guard reads none either, however long the sequence is.
        bimanual = BimanualPrimitives(self.pair)
        cases = {
            "a per-arm pair": lambda s: self.pair.SendCartesianMotionForce(poses=s),
            "a pose in the pair": lambda s: self.pair.SendCartesianMotionForce(
                poses=([0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0], s)),
            "a positional pair": lambda s: self.pair.SetMaxContactWrench(s),
            "one of two overloads": lambda s: self.pair.SwitchMode(s),
            "an array": lambda s: bimanual.MoveTensioned(ReferenceArm.LEFT, s, 5.0, 0.1, 0.1),
            "a record's field": lambda s: setattr(Coord(), "position", s),
        }
        for name, call in cases.items():
            with self.subTest(name):
                huge = CountingSequence(10**12)
                with self.assertRaises(TypeError):
                    call(huge)
                self.assertEqual(huge.reads, 0)
        huge = CountingSequence(10**12)
        self.assertFalse(Mode.IDLE == huge)  # any object: not looked into
        self.assertEqual(huge.reads, 0)
        self.assertEqual(self.sim.requests(self.left), [])


# Runs the cases given on stdin, each a method and the length of a range
# given to it, against a pair on simulated arms in this one process; prints
# one outcome line per case, then what reached the arms. A conversion holds
# the interpreter lock, so a walk through 10**18 items can be ended only from
# outside, by the parent's timeout.
HOSTILE = textwrap.dedent("""
    import json, sys, time
    sys.path.insert(0, sys.argv[1])
    import support
    import orvanezkt, orvaneqelm

    seven = [0.0] * 7
    serials = [support.next_serial(), support.next_serial()]
    with support.SimServer(serials) as sim, support.temporary_working_dir():
        pair = orvaneqelm.RobotPair(tuple(serials))
        for serial in serials:
            sim.command("clear", serial)
        cases = {
            "SendJointPosition": lambda huge: pair.SendJointPosition(
                (huge, seven), (seven, seven), (seven, seven), (seven, seven)),
            "SetJointImpedance": lambda huge: pair.SetJointImpedance((seven, huge)),
            "SetGlobalVariables": lambda huge: pair.SetGlobalVariables(({"x": huge}, {})),
            "ExecutePrimitive": lambda huge: pair.ExecutePrimitive(
                ("Home", "Home"), ({}, {"x": huge})),
            "RobotPair": lambda huge: orvaneqelm.RobotPair(
                tuple(serials), network_interface_whitelist=huge),
            "SelfCollisionMonitor": lambda huge: orvaneqelm.SelfCollisionMonitor(pair, huge),
        }
        for name, length in json.load(sys.stdin):
            start = time.monotonic()
            try:
                cases[name](range(length))  # claims `length` items, and has them
                outcome = "returned"
            except Exception as e:
                outcome = type(e).__name__
            print("outcome", json.dumps([name, length, outcome, time.monotonic() - start]),
                  flush=True)
        print("requests", json.dumps([sim.requests(serial) for serial in serials]), flush=True)
        del pair
""")


def sanitized_build():
    with open(os.path.join(support.BUILD_DIR, "CMakeCache.txt")) as cache:
        return any(line.startswith("ORVANE_SANITIZE:STRING=") and line.strip().split("=", 1)[1]
                   for line in cache)


class HostileLengthTest(unittest.TestCase):
    def test_a_claimed_length_is_not_walked(self):
        names = ["SendJointPosition", "SetJointImpedance", "SetGlobalVariables",
                 "ExecutePrimitive", "RobotPair", "SelfCollisionMonitor"]
        # More than any native list holds: refused by its length before
        # anything is allocated. 10**18 numbers are refused by the allocation
        # (MemoryError), which ends a process under the address sanitizer.
        lengths = [sys.maxsize] if sanitized_build() else [sys.maxsize, 10**18]
        cases = [[name, length] for length in lengths for name in names]
        cases.append(["SelfCollisionMonitor", 10**8])
        try:
            run = subprocess.run([sys.executable, "-c", HOSTILE, os.path.dirname(__file__)],
                                 input=json.dumps(cases), capture_output=True, text=True,
                                 timeout=600)
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"no outcome within 600 s; before: {e.stdout}") from None
        lines = run.stdout.splitlines()  # also the pair's log lines
        outcomes = [json.loads(line.split(" ", 1)[1]) for line in lines
                    if line.startswith("outcome ")]
        self.assertEqual([outcome[:2] for outcome in outcomes], cases, run.stderr[-3000:])
        for name, length, outcome, _ in outcomes:
            with self.subTest(name=name, length=length):
                # The conversion's own refusal, of the items or of the length.
                self.assertIn(outcome, ("TypeError", "ValueError", "MemoryError"))
        self.assertIn("requests [[], []]", lines)


class GrowingSequence:
    """A sequence of `items` whose length is 0 when first asked."""

    def __init__(self, *items):
        self._items = items
        self._asked = False

    def __len__(self):
        asked, self._asked = self._asked, True
        return len(self._items) if asked else 0

    def __getitem__(self, index):
        return self._items[index]


class ChangingSequence:
    """A sequence whose item at an index is that of `first` when first read
    and that of `later` from then on."""

    def __init__(self, first, later):
        self._first, self._later = first, later
        self._read = set()

    def __len__(self):
        return len(self._first)

    def __getitem__(self, index):
        items = self._later if index in self._read else self._first
        self._read.add(index)
        return items[index]


class UserSequence:
    """A sequence of the user's own: a length and items by index."""

    def __init__(self, *items):
        self._items = items

    def __len__(self):
        return len(self._items)

    def __getitem__(self, index):
        return self._items[index]


if __name__ == "__main__":
    unittest.main()
