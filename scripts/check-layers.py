#!/usr/bin/env python3
"""Checks that every source file includes only from its own layer or below.

  scripts/check-layers.py [root]     check the tree (default: the repository)
  scripts/check-layers.py --self-test

Layers, lowest first: base, msgs, middleware2, the zkt records (every zkt/
file that is not one of the classes), zkt_impl, the zkt classes (zkt/ files
named robot*, model*, device*, gripper*, file_io*), qelm, bindings. sim,
bench, tests and examples sit on top and may include any layer, except that
sim never includes zkt, zkt_impl or anything above them. Public headers of
the zkt classes and of qelm include no Fast DDS header, not even through a
header of this project: every header there but *_impl.h and the helpers that
only their own folder's sources include. New files fall into place by folder
and name; a file in an unknown folder is reported.

Prints each offending include as "file:line: text (reason)" and exits 1.
"""
import os
import re
import sys
import tempfile

LAYERS = ["base", "msgs", "middleware2", "zkt_records", "zkt_impl", "zkt_classes", "qelm",
          "bindings"]
TOP = {"sim", "bench", "tests", "examples"}
ZKT_CLASS_PREFIXES = ("robot", "model", "device", "gripper", "file_io")
# sim links msgs and middleware2 only, so a client bug is never mirrored on the server side.
SIM_ALLOWED = {"base", "msgs", "middleware2", "sim"}
# What the folders on top take from each other (beside the layers).
TOP_MAY_INCLUDE = {"sim": {"sim"}, "tests": {"tests", "sim"},
                   "bench": {"bench", "tests", "sim"}, "examples": {"examples", "sim"}}
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc")
SKIP_DIRS = {".git", "cmake", "scripts", "doc", "docs"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
FAST_DDS = re.compile(r"^(fastdds|fastrtps)/")


def layer_of(rel):
    """Layer name of a path relative to the root, or None for an unknown folder."""
    parts = rel.split("/")
    top = parts[0]
    if top == "zkt":
        name = parts[-1]
        return "zkt_classes" if name.startswith(ZKT_CLASS_PREFIXES) else "zkt_records"
    if top in LAYERS or top in TOP:
        return top
    return None


def rank(layer):
    return LAYERS.index(layer) if layer in LAYERS else len(LAYERS)


def resolve(root, including_rel, quoted, target):
    """Path (relative to root) that a quoted include names, or None (not ours)."""
    if not quoted:
        return None
    candidates = [target, os.path.join("tests", target),  # tests/support is on the path as support/
                  os.path.normpath(os.path.join(os.path.dirname(including_rel), target))]
    for c in candidates:
        if os.path.isfile(os.path.join(root, c)):
            return c.replace(os.sep, "/")
    return None


def header_candidates(rel):
    return (layer_of(rel) in ("zkt_classes", "qelm") and rel.endswith((".h", ".hpp")) and
            not rel.endswith(("_impl.h", "_impl.hpp")))


def public_headers(files, users):
    """Headers of the zkt classes and qelm that users see: not *_impl.h, and
    included from another folder (tests and benchmarks aside), or by a public
    header, or by nothing yet. A helper that only its own folder's sources
    include is private. `users` maps a file to the files that include it."""
    public = set()
    changed = True
    while changed:
        changed = False
        for rel in files:
            if rel in public or not header_candidates(rel):
                continue
            outside = [u for u in users.get(rel, [])
                       if os.path.dirname(u) != os.path.dirname(rel) and
                       layer_of(u) not in ("tests", "bench")]
            by_public = [u for u in users.get(rel, []) if u in public]
            if not users.get(rel) or outside or by_public:
                public.add(rel)
                changed = True
    return public


def sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == ".":
            dirnames[:] = [d for d in dirnames
                           if d not in SKIP_DIRS and not d.startswith(("build", "."))]
            continue
        for f in sorted(filenames):
            if f.endswith(SOURCE_EXT):
                yield os.path.join(rel_dir, f).replace(os.sep, "/")


def includes(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
        for number, line in enumerate(fh, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, line.strip(), m.group(1) == '"', m.group(2)


def check(root):
    problems = []
    # Each file is read once: its includes, each with the project file it names (or None).
    files = list(sources(root))
    found = {rel: [(number, text, target, resolve(root, rel, quoted, target))
                   for number, text, quoted, target in includes(root, rel)] for rel in files}
    users = {}  # the files that include each file
    for rel in files:
        for _, _, _, dep in found[rel]:
            if dep:
                users.setdefault(dep, []).append(rel)
    # Files that reach a Fast DDS header, directly or through others: walked
    # back from the direct ones, so include cycles need no special care.
    reaches_dds = {rel for rel in files if any(FAST_DDS.match(t) for _, _, t, _ in found[rel])}
    pending = list(reaches_dds)
    while pending:
        for user in users.get(pending.pop(), []):
            if user not in reaches_dds:
                reaches_dds.add(user)
                pending.append(user)

    public = public_headers(files, users)

    for rel in files:
        layer = layer_of(rel)
        if layer is None:
            problems.append(f"{rel}:1: (folder not in the layer list: add it to "
                            f"scripts/check-layers.py)")
            continue
        for number, text, target, dep in found[rel]:
            where = f"{rel}:{number}: {text}"
            if rel in public and FAST_DDS.match(target):
                problems.append(f"{where} (public header includes Fast DDS)")
                continue
            if not dep:
                continue
            dep_layer = layer_of(dep)
            if dep_layer is None:
                continue
            if layer == "sim" and dep_layer not in SIM_ALLOWED:
                problems.append(f"{where} (sim includes only base, msgs and middleware2)")
            elif layer in TOP:
                if dep_layer in TOP and dep_layer not in TOP_MAY_INCLUDE[layer]:
                    problems.append(f"{where} ({layer} is beside {dep_layer}, not above it)")
            elif dep_layer in TOP:
                problems.append(f"{where} (a library layer includes {dep_layer})")
            elif rank(dep_layer) > rank(layer):
                problems.append(f"{where} ({layer} is below {dep_layer})")
            elif rel in public and dep in reaches_dds:
                problems.append(f"{where} (public header reaches Fast DDS through {dep})")
    return problems


def self_test():
    # (file, its text, expected problem fragment or None)
    cases = [
        ("base/a.h", '#include "base/b.h"\n', None),
        ("msgs/m.h", '#include "base/a.h"\n', None),
        ("base/b.h", '#include "msgs/m.h"\n', "base is below msgs"),
        ("middleware2/n.h", '#include <fastdds/dds/core/Entity.hpp>\n', None),
        ("zkt/data_types.h", '#include "zkt_impl/w.h"\n', "zkt_records is below zkt_impl"),
        ("zkt_impl/w.h", '#include "zkt/value_codec.h"\n', None),
        ("zkt_impl/x.h", '#include "zkt/robot.h"\n', "zkt_impl is below zkt_classes"),
        ("zkt/value_codec.h", "\n", None),
        ("zkt/robot.h", '#include "zkt/data_types.h"\n', None),
        ("zkt/robot.cpp", '#include "zkt_impl/w.h"\n#include "zkt/robot_impl.h"\n', None),
        ("zkt/robot_impl.h", '#include "middleware2/n.h"\n', None),
        ("zkt/gripper.h", '#include <fastdds/dds/core/Entity.hpp>\n', "public header includes Fast DDS"),
        ("zkt/device.h", '#include "middleware2/n.h"\n', "reaches Fast DDS through middleware2/n.h"),
        ("zkt/robot_checks.h", '#include "zkt/robot_impl.h"\n', None),  # its folder's helper
        ("zkt/robot_modes.cpp", '#include "zkt/robot_checks.h"\n', None),
        ("zkt/model.h", '#include "zkt/model_impl.h"\n', "public header reaches Fast DDS"),
        ("zkt/model_impl.h", '#include "middleware2/n.h"\n', None),
        ("qelm/pair.h", '#include "zkt/robot.h"\n', None),
        ("qelm/pair_impl.h", '#include "bindings/mod.h"\n', "qelm is below bindings"),
        ("bindings/mod.h", '#include "qelm/pair.h"\n', None),
        ("sim/arm.cpp", '#include "middleware2/n.h"\n#include "msgs/m.h"\n', None),
        ("sim/bad.cpp", '#include "zkt/data_types.h"\n', "sim includes only"),
        ("sim/worse.cpp", '#include "zkt_impl/w.h"\n', "sim includes only"),
        ("base/c.cpp", '#include "tests/support/s.h"\n', "a library layer includes tests"),
        ("tests/support/s.h", '#include "qelm/pair.h"\n', None),
        ("tests/t.cpp", '#include "support/s.h"\n#include "sim/arm.cpp"\n', None),
        ("bench/b.cpp", '#include "tests/support/s.h"\n', None),
        ("sim/uses_test.cpp", '#include "support/s.h"\n', "sim includes only"),
        ("examples/e.cpp", '#include "bench/b.cpp"\n', "examples is beside bench"),
        ("newdir/f.cpp", "\n", "folder not in the layer list"),
        ("qelm/local.cpp", '#include "local.h"\n#include <vector>\n#include "gen/none.h"\n', None),
        ("qelm/local.h", "\n", None),
        # Two helpers that include each other: both reach Fast DDS through the first.
        ("qelm/cycle_a_impl.h", '#include "cycle_b_impl.h"\n#include "middleware2/n.h"\n', None),
        ("qelm/cycle_b_impl.h", '#include "cycle_a_impl.h"\n', None),
        ("qelm/cycle_p.h", '#include "cycle_a_impl.h"\n', "reaches Fast DDS through"),
        ("qelm/cycle_q.h", '#include "cycle_b_impl.h"\n', "reaches Fast DDS through"),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        for path, text, _ in cases:
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as fh:
                fh.write(text)
        problems = check(root)
        for path, _, want in cases:
            got = [p for p in problems if p.startswith(path + ":")]
            ok = (not got) if want is None else (len(got) == 1 and want in got[0])
            if not ok:
                failed += 1
                print(f"FAIL {path}: want {want!r}, got {got}")
    print("self-test:", "failed" if failed else f"{len(cases)} cases pass")
    return 1 if failed else 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"layering: {len(problems)} include(s) out of place", file=sys.stderr)
        return 1
    print("layering: every include is in its place")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
