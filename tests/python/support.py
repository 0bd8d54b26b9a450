"""Shared pieces of the Python tests: paths of the build, serial numbers,
bounded waiting, and simulated controllers in a separate process."""
import contextlib
import itertools
import json
import os
import queue
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BUILD_DIR = os.environ["ORVANE_BUILD_DIR"]
MODULE_DIR = os.path.join(BUILD_DIR, "python")
SIM_SERVER = os.path.join(BUILD_DIR, "sim", "orvane_sim_server")
if MODULE_DIR not in sys.path:
    sys.path.insert(0, MODULE_DIR)

_serials = itertools.count()
_start = time.monotonic_ns() // 1000 % 10000


def next_serial(model="Talvo4"):
    """A serial number no other test uses: the model, one '-', then digits
    from the process id, the start time (against a reused pid) and a count."""
    return f"{model}-{os.getpid()}{_start:04d}{next(_serials):03d}"


def wait_until(condition, timeout=10.0, interval=0.005):
    """Polls `condition` until it returns a true value (returned) or `timeout`
    seconds have passed (returns the last false value)."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def switch_mode(pair, modes):
    """SwitchMode, then waits until both arms report the new modes; returns
    whether they did."""
    pair.SwitchMode(modes)
    want = modes if isinstance(modes, tuple) else (modes, modes)
    return wait_until(lambda: pair.mode() == want)


@contextlib.contextmanager
def temporary_working_dir():
    """Runs the block in a fresh temporary folder as the current one (the
    collision monitor downloads the arms' meshes into the current folder)."""
    previous = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="orvane-test-") as path:
        os.chdir(path)
        try:
            yield path
        finally:
            os.chdir(previous)


class SimServer:
    """orvane_sim_server serving `serials` in a child process, driven through
    its control interface (sim/server_control.h). Use as a context manager or
    call close()."""

    PREFIX = "orvane_sim_server: "

    def __init__(self, serials, *options):
        self.serials = list(serials)
        self._lines = queue.Queue()
        self._process = subprocess.Popen(
            [SIM_SERVER, "--control", *options, *self.serials],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            # surrogateescape: bytes that are not UTF-8 pass both ways, as "\udcXX"
            text=True, errors="surrogateescape", bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()
        try:
            for serial in self.serials:
                self._expect(f"ready {serial}", timeout=20.0)
        except Exception:
            self.close()
            raise

    def _read(self):
        for line in self._process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _expect(self, start, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise TimeoutError(f"orvane_sim_server: no '{start}' line") from None
            if line is None:
                raise RuntimeError(f"orvane_sim_server exited while waiting for '{start}'")
            if line.startswith(self.PREFIX + start):
                return line[len(self.PREFIX + start):].strip()
            if line.startswith(self.PREFIX + "error"):
                raise RuntimeError(line[len(self.PREFIX):])

    def command(self, *words):
        """Runs one control command; returns its JSON value (None when it has none)."""
        self._process.stdin.write(" ".join(str(w) for w in words) + "\n")
        self._process.stdin.flush()
        value = self._expect("ok", timeout=10.0)
        return json.loads(value) if value else None

    # Shorthands for the commands the tests use most.
    def requests(self, serial, procedure_id=None):
        if procedure_id is None:
            return self.command("requests", serial)
        return self.command("requests", serial, procedure_id)

    def last_motion(self, serial):
        """The last motion command `serial` received, waiting for a first one:
        motion commands travel on a topic, so a send returns before they arrive.
        None when none arrived within the bounded wait."""
        return wait_until(lambda: self.command("motion", serial)["last"])

    def close(self):
        if self._process.poll() is None:
            try:
                self._process.stdin.close()  # end of input stops the server
            except BrokenPipeError:
                pass
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class CountingSequence:
    """A sequence of `length` zeros that counts the items read and refuses
    more than a hundred, so a walk through it fails at once."""

    def __init__(self, length):
        self.length = length
        self.reads = 0

    def __len__(self):
        return self.length

    def __getitem__(self, index):
        if self.reads == 100 or not 0 <= index < self.length:
            raise IndexError(index)
        self.reads += 1
        return 0.0


def floats32(values):
    """`values` as the controller holds them in float32 fields; also reads
    back the control interface's text of such fields exactly."""
    return [struct.unpack("f", struct.pack("f", v))[0] for v in values]


class PairTestCase(unittest.TestCase):
    """Two simulated arms in one server process and one RobotPair connected
    to them, shared by the tests of a class. Each test starts with empty
    request journals and no injected faults."""

    sim_options = ()
    translations = ([0.0, 0.0, 0.0], [0.0, 0.0, 0.0])

    @classmethod
    def setUpClass(cls):
        import orvanezkt  # noqa: F401  (registers the single-arm types)
        import orvaneqelm
        cls.left, cls.right = next_serial(), next_serial()
        # Closed by the class clean-ups, after tearDownClass has let the pair go.
        cls.sim = cls.enterClassContext(SimServer([cls.left, cls.right], *cls.sim_options))
        cls.pair = orvaneqelm.RobotPair((cls.left, cls.right), cls.translations)

    @classmethod
    def tearDownClass(cls):
        del cls.pair

    def setUp(self):
        for serial in (self.left, self.right):
            self.sim.command("clear", serial)

    def switch_mode(self, modes):
        """SwitchMode, then waits until both arms report the new modes."""
        self.assertTrue(switch_mode(self.pair, modes))

    def both(self, *words):
        """Runs a control command for the left arm, then the right; returns both answers."""
        return tuple(self.sim.command(words[0], serial, *words[1:])
                     for serial in (self.left, self.right))
