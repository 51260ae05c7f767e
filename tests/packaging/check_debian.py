#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Holds debian/ to the rest of the tree:

- every package debian/control builds with, and every package the autopkgtests need
  (debian/tests/control), is one that scripts/install-deps.sh installs, and install-deps.sh
  installs what building and checking the packages takes;
- debian/changelog's version is the project's (CMakeLists.txt);
- the symbols file of the library lists every symbol that tests/install/exported-symbols.txt
  holds exported, each with the version node of cmake/mav_soundnormalizerV2.map, and names
  the library's SONAME. (That it lists exactly what the built library exports, the package
  build checks: debian/rules runs dpkg-gensymbols at check level 4.)

    check_debian.py SOURCE_DIR
"""
import re
import subprocess
import sys
from pathlib import Path

# Packages that building and checking the .deb files take beyond the build dependencies.
PACKAGE_TOOLS = {"dpkg-dev", "debhelper", "dh-python", "lintian", "autopkgtest"}
def finish(errors):
    for e in errors:
        print(f"FAIL: {e}")
    sys.exit(1 if errors else 0)


def field(text, name):
    """A field's value from a deb822 paragraph, continuation lines joined."""
    match = re.search(rf"^{name}:(.*(?:\n[ \t].*)*)", text, re.M | re.I)
    return match.group(1) if match else ""


def relation_names(value):
    """Package names of a relationship field: versions, architectures, profiles dropped."""
    names = []
    for item in value.split(","):
        item = re.sub(r"#.*", "", item).strip()
        if not item:
            continue
        for alternative in item.split("|"):
            name = re.split(r"[\s(\[<:]", alternative.strip(), maxsplit=1)[0]
            names.append(name)
    return names


def installed_by_script(script):
    """The names in install-deps.sh's package arrays."""
    text = script.read_text()
    names = set()
    for body in re.findall(r"^\w*packages=\((.*?)^\)", text, re.M | re.S):
        for line in body.splitlines():
            line = line.split("#", 1)[0]
            names.update(w.split(":", 1)[0] for w in line.split())
    return names


def build_dependency_names(name):
    # debhelper-compat (= 13) is provided by debhelper; dh-sequence-python3 by dh-python.
    return {"debhelper-compat": "debhelper", "dh-sequence-python3": "dh-python"}.get(name, name)


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True,
                         text=True, check=True).stdout.splitlines()
    return out


def main():
    src = Path(sys.argv[1])
    errors = []
    control = (src / "debian/control").read_text()
    paragraphs = control.split("\n\n")
    # Our own binary packages (the autopkgtests depend on them; Debian does not install them).
    own = {field(p, "Package").strip() for p in paragraphs[1:] if field(p, "Package")}
    script = installed_by_script(src / "scripts/install-deps.sh")
    if "build-essential" in script:
        script |= {"g++", "gcc", "make", "dpkg-dev", "libc6-dev"}
    if not script:
        errors.append("no package arrays found in scripts/install-deps.sh")

    needed = {build_dependency_names(n) for n in relation_names(field(paragraphs[0], "Build-Depends"))}
    for n in sorted(needed - script):
        errors.append(f"debian/control builds with {n}, which scripts/install-deps.sh does not install")
    tests = (src / "debian/tests/control").read_text()
    for paragraph in tests.split("\n\n"):
        for n in relation_names(field(paragraph, "Depends")):
            if n != "@" and n not in own and n not in script:
                errors.append(f"debian/tests/control needs {n}, which scripts/install-deps.sh "
                              "does not install")
    for n in sorted(PACKAGE_TOOLS - script):
        errors.append(f"building and checking the packages takes {n}; install-deps.sh lacks it")

    changelog = (src / "debian/changelog").read_text().splitlines()[0]
    deb_version = re.match(r"\S+ \(([^)]+)\)", changelog).group(1)
    project = re.search(r"^project\(mav_soundnormalizerV2 VERSION (\S+)",
                        (src / "CMakeLists.txt").read_text(), re.M).group(1)
    if deb_version != project:
        errors.append(f"debian/changelog is at {deb_version}, the project at {project}")

    node = re.search(r"^(\w+)\s*\{", (src / "cmake/mav_soundnormalizerV2.map").read_text(),
                     re.M).group(1)
    symbols = (src / "debian/libmav-soundnormalizerv2-2.symbols").read_text().splitlines()
    if not symbols[0].startswith(f"libmav_soundnormalizerV2.so.{project.split('.')[0]} "):
        errors.append(f"the symbols file names {symbols[0].split()[0]}, not the library's SONAME")
    listed = set()
    for line in symbols[1:]:
        match = re.match(r'^ (?:\((?:[^)]*\|)?c\+\+\)"(.*)@(\w+)"|(\S+)@(\w+)) ', line)
        if not match:
            if not line.startswith("*"):
                errors.append(f"symbols file: cannot read {line!r}")
            continue
        name, version = (match.group(1), match.group(2)) if match.group(1) else (
            match.group(3), match.group(4))
        if version != node:
            errors.append(f"symbols file: {name} at {version}, the version script's node is {node}")
        if name != node:
            listed.add(name)
    exported = [l for l in (src / "tests/install/exported-symbols.txt").read_text().splitlines()
                if l and not l.startswith("#")]
    # The vcall offset in a virtual thunk's name does not survive demangling.
    expected = set(demangle([n.replace("@VCALL_DTOR@", "24") for n in exported]))
    for n in sorted(expected - listed):
        errors.append(f"exported but not in the symbols file: {n}")
    finish(errors)


if __name__ == "__main__":
    main()
