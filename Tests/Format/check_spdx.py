#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks that every source file of the tree names its license on its first
line (the second after a #! line): the SPDX identifier of LICENSE.

    check_spdx.py ROOT          check, list the files without it, exit 1 if any
    check_spdx.py ROOT --add    add the line where it is missing

Sources are C, C++ and assembly files, Python, CMake and gdb scripts, and
executable scripts with a #! line; build trees and .git are not walked.
"""

import os
import sys

IDENTIFIER = "SPDX-License-Identifier: BSD-2-Clause-Patent"
SLASH_COMMENT = {".c", ".cpp", ".h", ".S"}
HASH_COMMENT = {".py", ".cmake", ".gdb", ".sh"}


def comment_of(path):
    """The comment leader of a source file, or None for a file that is not one."""
    name = os.path.basename(path)
    extension = os.path.splitext(name)[1]
    if extension in SLASH_COMMENT:
        return "//"
    if extension in HASH_COMMENT or name == "CMakeLists.txt":
        return "#"
    if extension == "" and os.access(path, os.X_OK):
        with open(path, "rb") as script:
            if script.read(2) == b"#!":
                return "#"
    return None


def sources(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders
                               if not d.startswith("build") and d not in (".git", ".cache", "__pycache__"))
        for name in sorted(files):
            path = os.path.join(folder, name)
            leader = comment_of(path)
            if leader is not None:
                yield path, leader


def has_identifier(lines):
    first = 1 if lines and lines[0].startswith("#!") else 0
    return len(lines) > first and lines[first].endswith(IDENTIFIER)


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] != "--add"):
        print("usage: check_spdx.py ROOT [--add]", file=sys.stderr)
        return 2
    root, add = argv[1], len(argv) == 3
    missing = []
    for path, leader in sources(root):
        with open(path, encoding="utf-8") as source:
            text = source.read()
        lines = text.split("\n")
        if has_identifier(lines):
            continue
        missing.append(os.path.relpath(path, root))
        if add:
            at = 1 if lines[0].startswith("#!") else 0
            lines.insert(at, f"{leader} {IDENTIFIER}")
            with open(path, "w", encoding="utf-8") as source:
                source.write("\n".join(lines))
    if add:
        print(f"added the license line to {len(missing)} files")
        return 0
    for path in missing:
        print(f"{path}: no '{IDENTIFIER}' on its first line")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
