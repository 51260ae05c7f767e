#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Every #include of the project's C and C++ sources runs down the stack of layers: a file
includes only files of its own layer or of a lower one, and the folders of one layer do
not include each other in a circle. Standard library only.

    check_include_layers.py SOURCE_DIR

An include is resolved as the compiler does: a quoted name first beside the including file,
then, like an angle-bracket name, in the folders the build puts on the include path. A
quoted name found in none of them is a fault too (a new include folder must be added to
SEARCH_PATH, or its includes would go unchecked); an angle-bracket name found in none is a
system header and is skipped.

Before the tree, the checker runs on a table of small made-up trees, so that a checker that
finds nothing fails too. Exits 0 when every include runs downward, 1 otherwise (each fault
printed as FILE:LINE: INCLUDE: REASON).
"""
import os
import re
import sys
import tempfile

# The layers, bottom up; each holds folders (or, at the bottom of dsp/, one header) that a
# file belongs to by the longest prefix of its path. Inside dsp/: fixed point, then the
# per-sample bodies over it, then the rest (estimators, tables, filter, vector kernels),
# which reproduce the bodies and include them, never the reverse.
LAYERS = [
    ["platform", "include"],
    ["dsp/FixedPoint.h"],
    ["dsp/bodies"],
    ["dsp"],
    ["strategy"],
    ["normalizer"],
    ["config", "bench"],
    ["plugins/common"],
    ["plugins/lv2", "plugins/ladspa", "plugins/bench"],
    ["workbench"],
    ["tools", "capi", "fuzz"],
    ["python"],
    ["web"],
]

# The include path of the build's targets, in the compiler's order: the root (internal
# headers by path, "dsp/FixedPoint.h"), the public headers, the host platform layer's (its
# stand-ins, and the private headers of its sources), and
# the folders whose headers the doors above them include by name.
SEARCH_PATH = ["", "include", "platform/include", "platform/standin/include", "platform/src",
               "workbench", "tools/soundnormalizer", "plugins/common", "capi/fit"]

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
SKIPPED_DIRS = {"corpus", "node_modules"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def unit_of(path):
    """(layer index, unit) of a path relative to the root, by its longest unit prefix; None
    when it lies in no layer."""
    best = None
    for index, units in enumerate(LAYERS):
        for unit in units:
            if path == unit or path.startswith(unit + "/"):
                if best is None or len(unit) > len(best[1]):
                    best = (index, unit)
    return best


def sources(root):
    """The C and C++ files under the layers' top folders, relative to root, sorted."""
    tops = sorted({unit.split("/")[0] for units in LAYERS for unit in units})
    found = []
    for top in tops:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("."))
            for name in files:
                if name.endswith(SOURCE_SUFFIXES):
                    found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def resolve(root, including, kind, name):
    """The included file relative to root, or None when the tree holds no such file."""
    candidates = [os.path.join(os.path.dirname(including), name)] if kind == '"' else []
    candidates += [os.path.join(folder, name) for folder in SEARCH_PATH]
    for candidate in candidates:
        path = os.path.normpath(candidate)
        if not path.startswith("..") and os.path.isfile(os.path.join(root, path)):
            return path
    return None


def find_cycle(edges):
    """A circle of units ([a, b, ..., a]) in the graph {unit: {unit, ...}}, or None."""
    state = {}  # 1 while on the current path, 2 when done

    def visit(node, path):
        state[node] = 1
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt, path + [nxt])
                if cycle:
                    return cycle
        state[node] = 2
        return None

    for start in sorted(edges):
        if start not in state:
            cycle = visit(start, [start])
            if cycle:
                return cycle
    return None


def check(root):
    """The faults of the tree at root, as printable lines."""
    faults = []
    sideways = {}  # unit -> units of the same layer that it includes
    for path in sources(root):
        here = unit_of(path)
        if here is None:
            faults.append(f"{path}: lies in no layer")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, name = match.groups()
            shown = f"{kind}{name}{'>' if kind == '<' else kind}"
            target = resolve(root, path, kind, name)
            if target is None:
                if kind == '"':
                    faults.append(f"{path}:{number}: {shown}: found nowhere on the include path")
                continue
            there = unit_of(target)
            if there is None:
                faults.append(f"{path}:{number}: {shown}: {target} lies in no layer")
            elif there[0] > here[0]:
                faults.append(f"{path}:{number}: {shown}: {target} ({there[1]}/) lies above "
                              f"{here[1]}/")
            elif there[0] == here[0] and there[1] != here[1]:
                sideways.setdefault(here[1], set()).add(there[1])
    cycle = find_cycle(sideways)
    if cycle:
        faults.append(f"{cycle[0]}: folders of one layer include each other in a circle: "
                      + " -> ".join(cycle))
    return faults


# Made-up trees: {path: text}, and the part of each expected fault (none: the tree is clean).
CASES = [
    ("downward, beside, by name and by path", {
        "dsp/FixedPoint.h": "",
        "dsp/bodies/FrameGain.h": '#include "dsp/FixedPoint.h"\n#include <cstdint>\n',
        "dsp/X86Kernels.cpp": '#include "dsp/bodies/FrameGain.h"\n#include "X86Kernels.h"\n',
        "dsp/X86Kernels.h": '#include "Public.h"\n#include <utils/Log.h>\n',
        "include/Public.h": "",
        "platform/include/utils/Log.h": "",
        "tools/soundnormalizer/Main.cpp": '#include "Report.h"\n#include "Cli.h"\n',
        "tools/soundnormalizer/Cli.h": "",
        "workbench/Report.h": '#include "Public.h"\n',
        "fuzz/Tool.cpp": '#include "Cli.h"\n',
    }, []),
    ("a kernel's import from a higher layer", {
        "dsp/X86Kernels.cpp": '  #  include "normalizer/SampleConversion.h"\n',
        "normalizer/SampleConversion.h": "",
    }, ["normalizer/SampleConversion.h (normalizer/) lies above dsp/"]),
    ("a public header including a door's header by name", {
        "include/Public.h": '#include "Report.h"\n',
        "workbench/Report.h": "",
    }, ["workbench/Report.h (workbench/) lies above include/"]),
    ("up through a relative path", {
        "strategy/Loop.cpp": '#include "../normalizer/Front.h"\n',
        "normalizer/Front.h": "",
    }, ["normalizer/Front.h (normalizer/) lies above strategy/"]),
    ("a body including a vector kernel", {
        "dsp/bodies/FrameGain.h": '#include "dsp/X86Kernels.h"\n',
        "dsp/X86Kernels.h": "",
    }, ["dsp/X86Kernels.h (dsp/) lies above dsp/bodies/"]),
    ("the library including a test", {
        "normalizer/Front.cpp": '#include "tests/Helper.h"\n',
        "tests/Helper.h": "",
    }, ["tests/Helper.h lies in no layer"]),
    ("a quoted name found nowhere", {
        "config/Parser.cpp": '#include "Missing.h"\n#include <missing_system_header.h>\n',
    }, ["\"Missing.h\": found nowhere on the include path"]),
    ("two doors including each other", {
        "tools/soundnormalizer/Main.cpp": '#include "capi/Handle.h"\n',
        "capi/Handle.h": '#include "tools/soundnormalizer/Main.h"\n',
        "tools/soundnormalizer/Main.h": "",
    }, ["in a circle: capi -> tools -> capi"]),
]


def self_test():
    """The faults of the checker itself on CASES, as printable lines."""
    problems = []
    for title, files, expected in CASES:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            faults = check(root)
        missing = [e for e in expected if not any(e in fault for fault in faults)]
        if missing or len(faults) != len(expected):
            problems.append(f"checker, case '{title}': expected {expected}, got {faults}")
    return problems


def main():
    if len(sys.argv) != 2:
        print("usage: check_include_layers.py SOURCE_DIR", file=sys.stderr)
        return 2
    problems = self_test()
    root = sys.argv[1]
    checked = sources(root)
    problems += check(root)
    for problem in problems:
        print(problem)
    if not checked:
        print(f"{root}: no sources found under the layers' folders")
        return 1
    if problems:
        return 1
    print(f"{len(checked)} files: every include runs downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
