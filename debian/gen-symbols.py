#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the dpkg symbols file of one shared library from its builds.

    debian/gen-symbols.py PACKAGE LIB64 [LIB32] > debian/PACKAGE.symbols

LIB64 is the library built for a 64-bit target (x86-64), LIB32 the same library built for a
32-bit one (i686: cmake --toolchain cmake/i686-linux-gnu.cmake). Every exported symbol is
written demangled, as a (c++) entry with its version node (Base where the library has no
version script), so one file serves every architecture: a name that exists only at one
pointer width (size_t is unsigned long on one, unsigned int on the other) carries an
arch-bits tag. Entries are sorted, so a regenerated file differs only where the library did.
Every symbol is dated to the first version of the package, the one that introduced them all;
a symbol added later is added by hand with the version that brought it.
"""
import re
import subprocess
import sys

FIRST_VERSION = "2.0.0"


def soname(path):
    out = subprocess.run(["objdump", "-p", path], check=True, capture_output=True, text=True)
    match = re.search(r"^\s*SONAME\s+(\S+)", out.stdout, re.M)
    if not match:
        sys.exit(f"{path}: no SONAME")
    return match.group(1)


def exported(path):
    """(name, version node, mangled) of every exported symbol; C++ names demangled."""
    out = subprocess.run(["nm", "-D", "--defined-only", "--with-symbol-versions", path],
                         check=True, capture_output=True, text=True)
    raw = []
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) != 3:
            continue
        # 'name@@NODE' is the default version of a symbol; an unversioned one is Base.
        name, sep, node = parts[2].partition("@@")
        if not sep:
            name, sep, node = name.partition("@")
        raw.append((name, node if node else "Base"))
    mangled = [n for n, _ in raw if n.startswith("_Z")]
    demangled = subprocess.run(["c++filt"], input="\n".join(mangled) + "\n", check=True,
                               capture_output=True, text=True).stdout.splitlines()
    plain = dict(zip(mangled, demangled))
    # A version node is a symbol of its own (absolute, named after the node), listed by
    # dpkg as NODE@NODE.
    nodes = {v for _, v in raw}
    raw = [(n, n if n in nodes else v) for n, v in raw]
    return {(plain.get(n, n), v, n in plain) for n, v in raw}


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    package, lib64 = sys.argv[1], sys.argv[2]
    lib32 = sys.argv[3] if len(sys.argv) == 4 else None
    name = soname(lib64)
    if lib32 and soname(lib32) != name:
        sys.exit(f"{lib32}: SONAME {soname(lib32)}, not {name}")
    wide = exported(lib64)
    narrow = exported(lib32) if lib32 else wide
    entries = []
    for symbol in sorted(wide | narrow):
        n, v, cxx = symbol
        tag = ""
        if symbol not in narrow:
            tag = "(arch-bits=64)"
        elif symbol not in wide:
            tag = "(arch-bits=32)"
        if cxx:
            prefix = f"({tag[1:-1]}|c++)" if tag else "(c++)"
            entries.append(f' {prefix}"{n}@{v}" {FIRST_VERSION}')
        else:
            entries.append(f" {tag}{n}@{v} {FIRST_VERSION}")
    print(f"{name} {package} #MINVER#")
    print("* Build-Depends-Package: libmav-soundnormalizerv2-dev")
    print("\n".join(entries))


if __name__ == "__main__":
    main()
