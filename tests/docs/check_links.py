#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Every relative link and picture of README.md and docs/*.md names a file that exists and,
after a '#', a heading of that file (GitHub's anchors); links inside code blocks and links
to other sites are not followed. Standard library only.

    check_links.py SOURCE_DIR

Before the pages, the checker runs on a table of small made-up pages, so that a checker
that finds nothing fails too. Exits 0 when every link resolves, 1 otherwise (each broken
link printed as PAGE: TARGET: REASON).
"""
import glob
import os
import re
import sys
import tempfile

FENCE = re.compile(r"^\s*```")
HEADING = re.compile(r"^(#+) (.*)")
LINK = re.compile(r"\]\(([^)\s]+)\)")


def slug(heading):
    """GitHub's anchor of a heading: lower case, punctuation dropped, spaces to '-'."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def outside_code(text):
    """The lines of a Markdown text that are not inside a fenced code block."""
    fence = False
    for line in text.split("\n"):
        if FENCE.match(line):
            fence = not fence
        elif not fence:
            yield line


def anchors(path):
    with open(path, encoding="utf-8") as f:
        return {slug(m.group(2)) for m in map(HEADING.match, outside_code(f.read())) if m}


def broken_links(root, pages):
    """(page, target, reason) for each link of the pages (paths relative to root) that does
    not resolve."""
    out = []
    for page in pages:
        path = os.path.join(root, page)
        with open(path, encoding="utf-8") as f:
            text = "\n".join(outside_code(f.read()))
        text = re.sub(r"`[^`\n]*`", "", text)  # nor in inline code
        for target in LINK.findall(text):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):  # https:, mailto:, ...
                continue
            file, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(dest):
                out.append((page, target, "no such file"))
            elif anchor and (not dest.endswith(".md") or anchor not in anchors(dest)):
                out.append((page, target, "no such heading"))
    return out


# (what, {file: text}, number of broken links the checker must find in a.md)
CASES = [
    ("a file and a heading that exist",
     {"a.md": "# A\n[b](b.md) [c](b.md#the-c-part) [self](#a)\n", "b.md": "## The C part\n"}, 0),
    ("a missing file", {"a.md": "[b](missing.md)\n"}, 1),
    ("a missing heading", {"a.md": "[b](b.md#nowhere)\n", "b.md": "# B\n"}, 1),
    ("a missing heading of the page itself", {"a.md": "# A\n[x](#b)\n"}, 1),
    ("a picture that is missing", {"a.md": "![p](docs/p.png)\n"}, 1),
    ("a picture that exists", {"a.md": "![p](p.png)\n", "p.png": ""}, 0),
    ("a link up a folder", {"d/a.md": "", "a.md": "[up](d/../a.md)\n"}, 0),
    ("headings with code and punctuation",
     {"a.md": "## The `soundnormalizer` tool\n### x86 (SSE4.1 and AVX2)\n"
              "[t](#the-soundnormalizer-tool) [x](#x86-sse41-and-avx2)\n"}, 0),
    ("a heading inside a code block is not a heading",
     {"a.md": "```sh\n# not a heading\n```\n[x](#not-a-heading)\n"}, 1),
    ("links in code and to other sites are not followed",
     {"a.md": "```\n[x](missing.md)\n```\n`[y](gone.md)` [w](https://example.org/x.md)\n"}, 0),
]


def self_test():
    failures = 0
    for what, files, want in CASES:
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                    f.write(text)
            got = broken_links(root, ["a.md"])
        if len(got) != want:
            print("checker self-test '%s': %d broken links found, %d expected: %r"
                  % (what, len(got), want, got))
            failures += 1
    return failures


def main():
    if len(sys.argv) != 2:
        print("usage: check_links.py SOURCE_DIR", file=sys.stderr)
        return 2
    if self_test():
        return 1
    root = sys.argv[1]
    pages = ["README.md"] + sorted(os.path.relpath(p, root)
                                   for p in glob.glob(os.path.join(root, "docs", "*.md")))
    bad = broken_links(root, pages)
    for page, target, reason in bad:
        print("%s: %s: %s" % (page, target, reason))
    print("%d pages, %d broken links" % (len(pages), len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
