#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The build commands of README.md and docs/*.md, run as written, so that none drifts from
the build. Standard library only.

    check_commands.py [--build short|long [--skip-build-of CONFIGURE]...] [--jobs N] [--list]
                      SOURCE_DIR SCRATCH_DIR

Every ```sh block of the pages is read (lines joined at a trailing backslash, comments
dropped, chains split at &&, ;, | and parentheses). Then:

- every configure, `cmake -S SRC -B DIR ...` (with its VAR=value prefix, such as CXX=clang++),
  runs from SOURCE_DIR with DIR moved into SCRATCH_DIR (never the repo's own build folders),
  N at a time; identical commands run once;
- every `cmake --build DIR`, `cmake --install DIR` and `ctest --test-dir DIR` names a folder
  that a documented configure makes (the one before it on the same page, else the first
  anywhere); each `--target T` is a target of that configure, each `ctest ... [-R RE]`
  selects at least one of its tests, and a program run from a build folder
  (build/tools/soundnormalizer) is one of its targets;
- every program or script named by a path in the tree (scripts/install-deps.sh,
  bench/count_instructions.sh) exists and is executable.

With --build short, the short documented `cmake --build` steps run too: those of one
named target and those of a library-only configure (tests, tool, benchmarks off), each
after its configure, -j2 (CTest's Docs.Commands). With --build long, the others run, one
at a time, -jN, and then the documented ctest lines of what they built (.ci/run); but not
those after a configure that --skip-build-of gives word for word (.ci/run says why: it
builds most of them by the same command in a section of its own; a page that changes the
command is built here again). Builds that write into the source tree (golden-regenerate),
installs, install-deps.sh and the other programs are never run.

Before the pages, the reader runs on a table of made-up blocks, so that a reader that finds
nothing fails too. Exits 0 when every check passes, 1 otherwise (each failure printed as
PAGE:LINE: COMMAND: REASON, with the end of the command's output).
"""
import argparse
import concurrent.futures
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys

FENCE = re.compile(r"^(\s*)```(\S*)\s*$")
SHELL_LANGUAGES = {"sh", "bash", "shell"}
ENV_ASSIGNMENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")
SEPARATORS = {"&&", "||", ";", "|", "(", ")", "&"}
# Build steps that write into the source tree: configured and their targets checked, never run.
NEVER_BUILT_TARGETS = {"golden-regenerate"}
INTERPRETERS = {"python3", "node", "bash", "sh"}
BUILD_FOLDER = re.compile(r"^(build(?:-[\w.-]+)?)(?:/(.*))?$")


class Command:
    """One simple command of a page: its words, the VAR=value words before it, where."""

    def __init__(self, page, line, env, words):
        self.page, self.line, self.env, self.words = page, line, env, words

    def where(self):
        return f"{self.page}:{self.line}"

    def text(self):
        return " ".join(shlex.quote(w) for w in [f"{k}={v}" for k, v in self.env] + self.words)


def shell_blocks(text):
    """(first line number, lines) of each ```sh block of a Markdown text; a cmake or ctest
    line in a block of another language is reported as (line, None)."""
    block, start, language, indent = None, 0, None, ""
    for number, line in enumerate(text.split("\n"), 1):
        m = FENCE.match(line)
        if m and block is None:
            block, start, language, indent = [], number + 1, m.group(2), m.group(1)
        elif m and m.group(2) == "" and len(m.group(1)) <= len(indent):
            if language in SHELL_LANGUAGES:
                yield start, block
            block = None
        elif block is not None:
            if language not in SHELL_LANGUAGES and re.match(r"^\s*(cmake|ctest)\s", line):
                yield number, None
            block.append(line[len(indent):] if line.startswith(indent) else line)


def commands_of_block(page, start, lines):
    """The simple commands of a shell block (continuation lines joined, comments dropped)."""
    out = []
    joined, first = "", None
    for offset, line in enumerate(lines):
        if first is None:
            first = start + offset
        if line.endswith("\\"):
            joined += line[:-1] + " "
            continue
        joined += line
        lexer = shlex.shlex(joined, posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        lexer.commenters = "#"
        words = []
        for token in list(lexer) + [";"]:
            if token in SEPARATORS or all(c in "&|;()" for c in token):
                env = []
                while words and ENV_ASSIGNMENT.match(words[0]):
                    name, value = words.pop(0).split("=", 1)
                    env.append((name, value))
                if words:
                    out.append(Command(page, first, env, words))
                words = []
            else:
                words.append(token)
        joined, first = "", None
    return out


def parse_command(text):
    """(env, words) of one command line, as the pages' commands are read."""
    (c,) = commands_of_block("command line", 1, [text])
    return c.env, c.words


def option_value(words, names):
    """The value of the first of the options (--build, --target, ...) in words: the word
    after it; for -B also the rest of the word ('-BDIR', as cmake takes it)."""
    for i, w in enumerate(words):
        for name in names:
            if w == name and i + 1 < len(words):
                return words[i + 1]
            if name == "-B" and w.startswith("-B") and len(w) > 2:
                return w[2:]
    return None


def read_pages(root, pages):
    """(commands, problems) of the pages, in page order."""
    commands, problems = [], []
    for page in pages:
        with open(os.path.join(root, page), encoding="utf-8") as f:
            text = f.read()
        for start, lines in shell_blocks(text):
            if lines is None:
                problems.append(f"{page}:{start}: a cmake or ctest command outside a ```sh block")
            else:
                commands.extend(commands_of_block(page, start, lines))
    return commands, problems


def is_configure(c):
    return c.words[0] == "cmake" and option_value(c.words, ["-B"]) is not None


class Plan:
    """The configures (deduplicated, each with its scratch folder) and the commands that
    use their folders."""

    def __init__(self, commands):
        self.configures = []  # (key, Command, scratch name)
        self.uses = []  # (Command, folder, configure index)
        self.problems = []
        self.paths = []  # (Command, program in the tree)
        self.scripts = []  # (Command, script in the tree that an interpreter runs)
        by_key, names = {}, {}
        configure_of = []  # (page, folder, configure index) of each configure written
        for c in commands:
            if is_configure(c):
                folder = option_value(c.words, ["-B"])
                key = (tuple(c.env), tuple(w for w in c.words))
                if key not in by_key:
                    names[folder] = names.get(folder, 0) + 1
                    scratch = folder if names[folder] == 1 else f"{folder}.{names[folder]}"
                    by_key[key] = len(self.configures)
                    self.configures.append((key, c, scratch))
                configure_of.append((c.page, folder, by_key[key]))
        for c in commands:
            if is_configure(c):
                continue
            folders = []
            if c.words[0] == "cmake":
                folder = option_value(c.words, ["--build", "--install"])
                if folder is not None:
                    folders.append(folder)
            elif c.words[0] == "ctest":
                folder = option_value(c.words, ["--test-dir"])
                if folder is None:
                    self.problems.append(failure(c, "ctest without --test-dir"))
                else:
                    folders.append(folder)
            else:
                first = c.words[0]
                m = BUILD_FOLDER.match(first)
                if m and m.group(2):
                    folders.append(first)  # a program of a build folder
                elif "/" in first and not first.startswith("/"):
                    self.paths.append((c, first))
                # Build folders given to scripts (bench/count_instructions.sh build-perf); a
                # build folder's own program takes words of its own (tuning build).
                if not (m and m.group(2)):
                    folders += [w for w in c.words[1:] if BUILD_FOLDER.match(w)]
                # The script an interpreter runs (/usr/bin/python3 bench/level_bench.py).
                if os.path.basename(first) in INTERPRETERS:
                    script = next((w for w in c.words[1:] if not w.startswith("-")), None)
                    if script and "/" in script and not BUILD_FOLDER.match(script):
                        self.scripts.append((c, script))
            for folder in folders:
                name = BUILD_FOLDER.match(folder).group(1) if BUILD_FOLDER.match(folder) else folder
                same_page = [i for page, f, i in configure_of if f == name and page == c.page]
                anywhere = [i for page, f, i in configure_of if f == name]
                # On the same page the configure written before the command, else the first.
                before = [i for i in same_page if self.configures[i][1].line <= c.line]
                chosen = before[-1] if before else (same_page[0] if same_page else
                                                    (anywhere[0] if anywhere else None))
                if chosen is None:
                    self.problems.append(failure(c, f"no documented configure makes {name}"))
                else:
                    self.uses.append((c, folder, chosen))


def run(cmd, cwd, env=None, timeout=None):
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=timeout)
    return p.returncode, p.stdout


def failure(c, reason, output=None):
    """PAGE:LINE: COMMAND: REASON, and the end of the command's output when there is one."""
    text = f"{c.where()}: {c.text()}: {reason}"
    if output is not None:
        text += "".join("\n    " + line for line in output.rstrip().split("\n")[-25:])
    return text


def configure(root, scratch_root, entry, nproc):
    key, c, scratch = entry
    folder = os.path.join(scratch_root, scratch)
    shutil.rmtree(folder, ignore_errors=True)
    words = [w.replace("$(nproc)", str(nproc)) for w in c.words]
    i = words.index("-B") if "-B" in words else None
    if i is not None:
        words[i + 1] = folder
    else:
        words = [("-B" + folder) if w.startswith("-B") else w for w in words]
    env = dict(os.environ)
    env.update(dict(c.env))
    rc, out = run(words, root, env)
    return rc, out, folder


def targets_of(folder):
    rc, out = run(["cmake", "--build", folder, "--target", "help"], folder)
    return {m.group(1) for m in re.finditer(r"^\.\.\. (\S+)", out, re.M)} if rc == 0 else set()


def tests_selected(folder, words):
    cmd = ["ctest", "--test-dir", folder, "-N"]
    for option in ("-R", "-E", "-L", "-LE"):
        value = option_value(words, [option])
        if value is not None:
            cmd += [option, value]
    rc, out = run(cmd, folder)
    m = re.search(r"Total Tests: (\d+)", out)
    return int(m.group(1)) if rc == 0 and m else 0


def is_short_build(c, configured):
    """A build of one named target, or of the library alone (tests, tool, benchmarks and
    fuzz targets off): seconds, not minutes."""
    if option_value(c.words, ["--target", "-t"]):
        return True
    words = configured.words
    return ("-DMAV_SN_BUILD_TESTS=OFF" in words and "-DMAV_SN_BUILD_TOOLS=OFF" in words
            and "-DMAV_SN_BUILD_BENCH=ON" not in words and "-DMAV_SN_FUZZ=ON" not in words)


def build(root, c, scratch, jobs):
    """Runs a documented `cmake --build` step in the scratch folder, -j jobs."""
    words = [w for w in c.words if not re.match(r"^-j(\d+|\$\(nproc\))?$", w)]
    words[words.index("--build") + 1] = scratch
    env = dict(os.environ)
    env.update(dict(c.env))
    return run(words + [f"-j{jobs}"], root, env)


def check(root, scratch_root, commands, problems, jobs, mode, skip_build, nproc, quiet=False):
    """Runs the plan of the commands: mode None (configures only), "short" (and the short
    builds, -j2 each beside the other configures) or "long" (and the other builds, one at a
    time, -j jobs). (plan, failures)."""
    plan = Plan(commands)
    failures = problems + plan.problems
    say = (lambda text: None) if quiet else (lambda text: print(text, flush=True))
    for c, path in plan.paths:
        full = os.path.join(root, path)
        if not (os.path.isfile(full) and os.access(full, os.X_OK)):
            failures.append(failure(c, f"{path} is not an executable file of the tree"))
    for c, path in plan.scripts:
        if not os.path.isfile(os.path.join(root, path)):
            failures.append(failure(c, f"{path} is no file of the tree"))
    # The build steps of each configure, in page order, with whether this run builds them.
    steps = {i: [] for i in range(len(plan.configures))}
    for c, folder, i in plan.uses:
        if c.words[0] != "cmake" or "--build" not in c.words:
            continue
        configured = plan.configures[i][1]
        short = is_short_build(c, configured)
        wanted = (mode == "short" and short) or (mode == "long" and not short)
        if option_value(c.words, ["--target", "-t"]) in NEVER_BUILT_TARGETS:
            wanted = False
        if wanted and (configured.env, configured.words) in skip_build:
            say(f"build skipped: {c.where()}: {c.text()}")
            wanted = False
        if wanted:
            steps[i].append(c)

    def configure_and_build(i):
        rc, out, folder = configure(root, scratch_root, plan.configures[i], nproc)
        c = plan.configures[i][1]
        say(f"configure {'ok' if rc == 0 else 'FAILED'}: {c.where()}: {c.text()}")
        if rc != 0:
            return [failure(c, f"configure failed (exit {rc})", out)], None
        found = []
        for step in steps[i] if mode == "short" else []:
            rc, out = build(root, step, folder, 2)
            say(f"build {'ok' if rc == 0 else 'FAILED'}: {step.where()}: {step.text()}")
            if rc != 0:
                found.append(failure(step, f"build failed (exit {rc})", out))
        return found, folder

    os.makedirs(scratch_root, exist_ok=True)
    folders = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # The native configures first: they take longest (every part of the project).
        order = sorted(range(len(plan.configures)),
                       key=lambda i: "--toolchain" in plan.configures[i][1].words)
        results = dict(zip(order, pool.map(configure_and_build, order)))
    for i, (found, folder) in sorted(results.items()):
        failures += found
        if folder:
            folders[i] = folder
    if mode == "long":
        built = set()
        for i in sorted(steps):
            for step in steps[i] if i in folders else []:
                rc, out = build(root, step, folders[i], jobs)
                say(f"build {'ok' if rc == 0 else 'FAILED'}: {step.where()}: {step.text()}")
                if rc != 0:
                    failures.append(failure(step, f"build failed (exit {rc})", out))
                else:
                    built.add(i)
        # The documented test runs of what was built here, as written.
        for c, folder, i in plan.uses:
            if c.words[0] == "ctest" and i in built:
                words = [w for w in c.words if not re.match(r"^-j(\d+|\$\(nproc\))?$", w)]
                words[words.index("--test-dir") + 1] = folders[i]
                env = dict(os.environ)
                env.update(dict(c.env))
                rc, out = run(words + [f"-j{jobs}", "--timeout", "300"], root, env)
                say(f"tests {'ok' if rc == 0 else 'FAILED'}: {c.where()}: {c.text()}")
                if rc != 0:
                    failures.append(failure(c, f"tests failed (exit {rc})", out))
    targets = {}
    for c, folder, i in plan.uses:
        if i not in folders:
            continue  # its configure failed, reported above
        scratch = folders[i]
        if i not in targets:
            targets[i] = targets_of(scratch)
        wanted = []
        target = option_value(c.words, ["--target", "-t"]) if c.words[0] == "cmake" else None
        if target and "--build" in c.words:
            wanted.append(target)
        m = BUILD_FOLDER.match(folder)
        if c.words[0] == folder and m and m.group(2):
            wanted.append(os.path.basename(folder))  # a program of the build folder
        configured = plan.configures[i][1].text()
        for t in wanted:
            if t not in targets[i]:
                failures.append(failure(c, f"{t} is no target of {configured}"))
        if c.words[0] == "ctest" and tests_selected(scratch, c.words) == 0:
            failures.append(failure(c, f"selects no test of {configured}"))
    return plan, failures


# Made-up blocks and what the reader must find in them: (page text, commands as text).
READER_CASES = [
    ("```sh\n# a comment\ncmake -S . -B build && cmake --build build -j\"$(nproc)\"\n```\n",
     ["cmake -S . -B build", "cmake --build build '-j$(nproc)'"]),
    ("```sh\nCXX=clang++ cmake -S . -B b -DX=ON \\\n    -DY=OFF\n"
     "ctest --test-dir b -R 'A|B'  # t\n```\n",
     ["CXX=clang++ cmake -S . -B b -DX=ON -DY=OFF", "ctest --test-dir b -R 'A|B'"]),
    ("- item\n\n  ```sh\n  cmake -S . -B build-x\n  ```\n```python\nprint(1)\n```\n",
     ["cmake -S . -B build-x"]),
    ("```sh\n(cd build/web && python3 -m http.server)\n```\n",
     ["cd build/web", "python3 -m http.server"]),
    ("```\ntext, not a command\n```\n```c\nint x;\n```\n", []),
]


def check_reader():
    """The reader on READER_CASES: a list of failures."""
    failures = []
    for text, expected in READER_CASES:
        found = [c.text() for start, lines in shell_blocks(text) if lines is not None
                 for c in commands_of_block("case", start, lines)]
        if found != expected:
            failures.append(f"reader: {text!r}: found {found}, expected {expected}")
    misplaced = list(shell_blocks("```\ncmake -S . -B x\n```\n"))
    if misplaced != [(2, None)]:
        failures.append(f"reader: a cmake line in an unlabelled block is not reported: {misplaced}")
    return failures


# A made-up project and page with one command of each kind that must fail, and the reasons
# the check must give (one each, and no other failure), with --build short.
MADE_UP_CMAKE = """cmake_minimum_required(VERSION 3.20)
project(made_up NONE)
if(FAIL)
  message(FATAL_ERROR "asked to fail")
endif()
add_custom_target(known)
add_custom_target(broken COMMAND ${CMAKE_COMMAND} -E false)
enable_testing()
add_test(NAME Known COMMAND ${CMAKE_COMMAND} -E true)
"""
MADE_UP_PAGE = """```sh
cmake -S . -B build && cmake --build build --target known
ctest --test-dir build -R '^Known$'
cmake --build build --target unknown
cmake --build build --target broken
ctest --test-dir build -R '^Nothing$'
ctest --test-dir build-none
cmake -S . -B build-bad -DFAIL=ON
tools/missing.sh build
build/unknown
```
"""
MADE_UP_FAILURES = [
    "unknown is no target of",
    "selects no test of",
    "build failed",  # --target unknown
    "build failed",  # --target broken
    "no documented configure makes build-none",
    "configure failed",
    "tools/missing.sh is not an executable file of the tree",
    "unknown is no target of",
]


def check_made_up(scratch_root):
    """The check on MADE_UP_PAGE: a list of failures."""
    root = os.path.join(scratch_root, "made-up")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    with open(os.path.join(root, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write(MADE_UP_CMAKE)
    with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
        f.write(MADE_UP_PAGE)
    commands, problems = read_pages(root, ["README.md"])
    _, found = check(root, os.path.join(root, "scratch"), commands, problems, 2, "short", [], 1,
                     quiet=True)
    expected = list(MADE_UP_FAILURES)
    unexpected = []
    for failure in found:
        match = next((e for e in expected if e in failure), None)
        if match:
            expected.remove(match)
        else:
            unexpected.append(failure)
    if expected or unexpected:
        return [f"check on the made-up page: missed {expected}, unexpected {unexpected}"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("source_dir")
    parser.add_argument("scratch_dir")
    parser.add_argument("--jobs", type=int, default=4, help="configures at a time; -j of builds")
    parser.add_argument("--build", choices=["short", "long"],
                        help="also run the documented builds: the short ones or the others")
    parser.add_argument("--skip-build-of", action="append", default=[], metavar="CONFIGURE",
                        help="a configure command whose builds are not run (repeatable)")
    parser.add_argument("--list", action="store_true", help="print the commands found and stop")
    args = parser.parse_args()
    root = os.path.abspath(args.source_dir)
    scratch_root = os.path.abspath(args.scratch_dir)
    if os.path.realpath(scratch_root) == os.path.realpath(root):
        sys.exit("the scratch folder must not be the source folder")
    pages = ["README.md"] + sorted(os.path.relpath(p, root)
                                   for p in glob.glob(os.path.join(root, "docs", "*.md")))
    failures = check_reader() + check_made_up(scratch_root)
    commands, problems = read_pages(root, pages)
    if args.list:
        plan = Plan(commands)
        for _, c, scratch in plan.configures:
            print(f"configure {c.where()}: {c.text()}  (scratch {scratch})")
        for c, folder, i in plan.uses:
            print(f"uses {folder}: {c.where()}: {c.text()}")
        for c, path in plan.paths + plan.scripts:
            print(f"program {path}: {c.where()}: {c.text()}")
        return 0
    plan, found = check(root, scratch_root, commands, problems, args.jobs, args.build,
                        [parse_command(c) for c in args.skip_build_of], os.cpu_count() or 1)
    failures += found
    if not plan.configures:
        failures.append("no configure command found in the pages")
    for f in failures:
        print(f)
    print(f"{len(plan.configures)} configures, {len(plan.uses)} uses of their folders, "
          f"{len(plan.paths) + len(plan.scripts)} programs of the tree checked in "
          f"{len(pages)} pages: "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
