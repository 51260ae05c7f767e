#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Every source file of the tree carries the project's SPDX licence line near its top.

Usage: check_spdx.py [--fix] ROOT

Source files: C and C++ (.c .cpp .h), JavaScript, Python, shell, CMake (and CMakeLists.txt),
Turtle, HTML, CSS, the linker script and the other build and packaging scripts: the files
git tracks, or outside a git work tree every file but those of build folders (those holding
a CMakeCache.txt); node_modules and the fuzz corpora are left out. --fix adds the line where it is missing: after a #! line or <!doctype>, in the file's
own comment syntax. Exits 1 naming each file without it.
"""

import os
import subprocess
import sys

TAG = "SPDX-License-Identifier: Apache-2.0"
SLASH = {".cpp", ".h", ".c", ".js", ".bp"}
BLOCK = {".css", ".map"}
HASH = {".py", ".sh", ".cmake", ".ttl", ".in", ".bash", ".dict"}
HASH_NAMES = {"CMakeLists.txt", "run", "rules", ".clang-format", ".gitignore"}
SKIPPED_DIRS = {".git", "node_modules", "corpus"}


def comment_line(root, path):
    """The licence line in the file's comment syntax, or None for a file that is no source."""
    rel = os.path.relpath(path, root)
    base = os.path.basename(path)
    ext = os.path.splitext(base)[1]
    if ext in SLASH:
        return "// " + TAG
    if ext in BLOCK:
        return "/* " + TAG + " */"
    if ext == ".html":
        return "<!-- " + TAG + " -->"
    if ext in HASH or base in HASH_NAMES:
        return "# " + TAG
    # debian/tests/: the autopkgtest scripts (no extension); their control file is data.
    if rel.startswith(os.path.join("debian", "tests") + os.sep) and "." not in base and \
            base != "control":
        return "# " + TAG
    return None


def tracked(root):
    """The files git tracks under root, or None outside a git work tree."""
    try:
        r = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True,
                           timeout=60)
    except (OSError, subprocess.SubprocessError):
        return None
    if r.returncode != 0:
        return None
    return [os.path.join(root, p) for p in os.fsdecode(r.stdout).split("\0") if p]


def sources(root):
    files = tracked(root)
    if files is not None:
        for path in sorted(files):
            if SKIPPED_DIRS.intersection(os.path.relpath(path, root).split(os.sep)[:-1]):
                continue
            line = comment_line(root, path)
            if line and os.path.isfile(path):
                yield path, line
        return
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and
                         not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            path = os.path.join(folder, name)
            line = comment_line(root, path)
            if line:
                yield path, line


def add_line(path, line):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    at = 1 if lines and (lines[0].startswith("#!") or lines[0].lower().startswith("<!doctype")) else 0
    lines.insert(at, line)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main(argv):
    fix = "--fix" in argv
    args = [a for a in argv if a != "--fix"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    root = args[0]
    missing = []
    fixed = 0
    count = 0
    for path, line in sources(root):
        count += 1
        with open(path, encoding="utf-8", errors="replace") as f:
            head = "\n".join(f.read().split("\n")[:3])
        if TAG in head:
            continue
        if fix:
            add_line(path, line)
            fixed += 1
        else:
            missing.append(os.path.relpath(path, root))
    for path in missing:
        print("%s: no '%s' in its first lines" % (path, TAG))
    if count == 0:
        print("no source files found under %s" % root)
        return 1
    if fixed:
        print("added the SPDX line to %d files" % fixed)
    if not missing:
        print("%d source files, each with its SPDX line" % count)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
