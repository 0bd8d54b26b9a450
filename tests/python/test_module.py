"""The two modules as modules: docstring, contents, interpreter check, and the
single-arm value types that orvanezkt registers."""
import datetime
import glob
import os
import subprocess
import unittest

import support  # noqa: F401  (puts the built modules on sys.path)
import orvanezkt
import orvaneqelm


def _other_python(version):
    found = sorted(glob.glob(f"/root/.pyenv/versions/{version}*/bin/python{version}"))
    return found[-1] if found else None


class ModuleTest(unittest.TestCase):
    def test_docstring(self):
        self.assertEqual(orvaneqelm.__doc__, "Orvane Brelvask (QELM)")

    def test_wrong_interpreter_cannot_import(self):
        python = _other_python("3.12")
        if python is None:
            self.skipTest("no CPython 3.12 on this machine")
        for name in ("orvaneqelm", "orvanezkt"):
            path = glob.glob(os.path.join(support.MODULE_DIR, f"{name}.cpython-313-*.so"))[0]
            # By name: 3.12 does not even look at a cpython-313 file.
            by_name = subprocess.run(
                [python, "-c", f"import sys; sys.path.insert(0, {support.MODULE_DIR!r}); import {name}"],
                capture_output=True, text=True)
            self.assertNotEqual(by_name.returncode, 0)
            self.assertIn(f"ModuleNotFoundError: No module named '{name}'", by_name.stderr)
            # Loaded from its file anyway: the dynamic linker refuses it first, as
            # it needs functions that only 3.13 has; with lazy binding the
            # module's own version check runs and refuses.
            for lazy, want in ((False, "ImportError "),
                               (True, "ImportError Python version mismatch: module was compiled "
                                      "for Python 3.13, but the interpreter version is "
                                      "incompatible: 3.12")):
                with self.subTest(name=name, lazy=lazy):
                    by_file = subprocess.run(
                        [python, "-c",
                         "import importlib.util as u, os, sys\n"
                         f"if {lazy}: sys.setdlopenflags(os.RTLD_LAZY)\n"
                         f"found = u.spec_from_file_location({name!r}, {path!r})\n"
                         "try:\n"
                         "    u.module_from_spec(found)\n"
                         "except ImportError as e:\n"
                         "    print(type(e).__name__, e); sys.exit(3)\n"],
                        capture_output=True, text=True)
                    self.assertEqual(by_file.returncode, 3, by_file.stderr)
                    self.assertTrue(by_file.stdout.startswith(want), by_file.stdout)


class SingleArmTypesTest(unittest.TestCase):
    RECORDS = {
        "RobotInfo": {"serial_number": "", "DoF": 0, "K_x_nom": [0.0] * 6, "q_min": [],
                      "has_ext_flag": False},
        "RobotStates": {"timestamp": (0, 0), "link_position": [], "tcp_pose": [0.0] * 7,
                        "ext_wrench_in_world_raw": [0.0] * 6},
        "PlanInfo": {"item_0": "", "item_6": 0.0, "item_7": False},
        "RobotEvent": {"level": 0, "id": 0, "description": "", "recommended_actions": ""},
        "GripperParams": {"name": "", "min_width": 0.0, "max_force": 0.0},
        "GripperStates": {"width": 0.0, "force": 0.0, "is_moving": False},
        "JPos": {"q_m": [0.0] * 7, "q_e": [0.0] * 6},
        "Coord": {"position": [0.0] * 3, "ref_frame": ["", ""], "ref_q_e": [0.0] * 6},
    }

    def test_records_default_construct_with_zero_fields(self):
        for name, fields in self.RECORDS.items():
            with self.subTest(name):
                record = getattr(orvanezkt, name)()
                for field, want in fields.items():
                    self.assertEqual(getattr(record, field), want, field)

    def test_fields_are_writable_and_shown_by_repr(self):
        info = orvanezkt.RobotInfo()
        info.serial_number = "Talvo4-1"
        info.DoF = 7
        info.q_min = [-1, 2.5]
        self.assertEqual(info.q_min, [-1.0, 2.5])
        self.assertTrue(repr(info).startswith(
            "RobotInfo(serial_number='Talvo4-1', server_version='', model_name='', DoF_e=0, "
            "DoF_m=0, DoF=7, K_x_nom=[0.0, 0.0, 0.0, 0.0, 0.0, 0.0], K_q_nom=[], "
            "q_min=[-1.0, 2.5],"), repr(info))
        self.assertEqual(repr(orvanezkt.GripperStates()),
                         "GripperStates(width=0.0, force=0.0, is_moving=False)")
        event = orvanezkt.RobotEvent()
        self.assertIsInstance(event.timestamp, datetime.datetime)

    def test_fixed_size_fields_refuse_other_lengths(self):
        with self.assertRaises(TypeError):
            orvanezkt.JPos().q_m = [0.0] * 6
        with self.assertRaises(TypeError):
            orvanezkt.RobotInfo().DoF = -1

    def test_enums(self):
        cases = [(orvanezkt.Mode.IDLE, 1), (orvanezkt.Mode.NRT_SUPER_PRIMITIVE, 11),
                 (orvanezkt.OperationalStatus.READY, 1), (orvanezkt.OperationalStatus.IN_AUTO_MODE, 11),
                 (orvanezkt.CoordType.WORLD, 0), (orvanezkt.CoordType.TCP, 1)]
        for member, value in cases:
            with self.subTest(str(member)):
                self.assertEqual(int(member), value)
        self.assertEqual(len(orvanezkt.Mode.__members__), 12)
        self.assertEqual(len(orvanezkt.OperationalStatus.__members__), 12)
        self.assertEqual(str(orvanezkt.Mode.NRT_CARTESIAN_MOTION_FORCE),
                         "Mode.NRT_CARTESIAN_MOTION_FORCE")


if __name__ == "__main__":
    unittest.main()
