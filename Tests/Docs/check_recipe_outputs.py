#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The documents' recipes write nothing into the repository but build/.

    check_recipe_outputs.py <repository root> [<document>...]

Without documents it checks README.md and every docs/*.md. A recipe that
writes a key, a certificate, a disk image or a variable store into the
checkout leaves it where a commit or a package can pick it up; the recipes
write under build/ or under a folder the user names instead.

The commands read are the lines of fenced code blocks (not those marked for
another check, see marked_blocks.py) and the indented lines that start with
the prompt "$ "; a command continues over lines that end with a backslash.
Message lines ("sign: ..."), comments and shell prompts of the firmware are
not commands. What a command writes, as far as this check can tell:

    the argument of -o, --out, --output, -out or -keyout (also as --out=FILE),
    of a redirection (> FILE, >> FILE), of dd's of=, the files of truncate
    and mkdir, and the last argument of cp.

Each must lie under build/ or a build*/ folder, start with a shell variable
("$out/print9.img": a folder the user names), be an absolute path (outside
the checkout), or be a placeholder (<...>). A command that names its output
another way (a program's positional arguments) is beyond this check.
Exit status 0 when every recipe holds, 1 otherwise.
"""

import re
import sys

from documents import repository_documents, verdict  # beside this file
from marked_blocks import MarkError, marked_blocks  # beside this file

_OUTPUT_OPTIONS = ("-o", "--out", "--output", "-out", "-keyout")
_FENCE = re.compile(r"^\s*(```|~~~)")


def commands(document):
    """(line number, command text) of the document's recipes."""
    covered = set()
    for block in marked_blocks(document):
        covered.update(range(block.line_number - 1, block.line_number + len(block.lines) + 1))
    with open(document, encoding="utf-8") as text:
        lines = text.read().splitlines()
    found, inside, pending, start = [], False, "", 0
    for number, line in enumerate(lines, start=1):
        if _FENCE.match(line):
            inside = not inside
            continue
        if number in covered:
            continue
        stripped = line.strip()
        if not inside:
            if not (line.startswith("    ") and stripped.startswith("$ ")):
                continue
        if stripped.startswith("$ "):
            stripped = stripped[2:]
        if not pending:
            start = number
        if stripped.endswith("\\"):
            pending += stripped[:-1] + " "
            continue
        found.append((start, pending + stripped))
        pending = ""
    return found


def outputs(command):
    """The paths the command writes, as written (before the shell expands them)."""
    if not command or command.startswith(("#", "FS0:", "=>")):
        return []
    raw = command.split()
    if raw[0].endswith(":"):
        return []  # a message the command printed
    # Words as written: a quoted "$out/print9.img" stays one word, with its quotes.
    tokens = re.findall(r'"[^"]*"\S*|\S+', command)
    paths = []
    for index, token in enumerate(tokens):
        if token in _OUTPUT_OPTIONS and index + 1 < len(tokens):
            paths.append(tokens[index + 1])
        elif any(token.startswith(option + "=") for option in ("--out", "--output")):
            paths.append(token.split("=", 1)[1])
        elif token in (">", ">>") and index + 1 < len(tokens):
            paths.append(tokens[index + 1])
        elif token.startswith("of="):
            paths.append(token[3:])
    # Per simple command of the line (a && b, a; b).
    for part in re.split(r"&&|;|\|\|", command):
        part_words = [word for word in part.split() if word != "sudo"]
        if not part_words:
            continue
        program, arguments = part_words[0], [word for word in part_words[1:] if not word.startswith("-")]
        if program == "cp" and arguments:
            paths.append(arguments[-1])
        elif program == "mkdir":
            paths += [word for word in arguments if not word.isdigit()]
        elif program == "truncate" and arguments:
            paths.append(arguments[-1])
    return paths


def allowed(path):
    path = path.strip("'")
    return (path.startswith(("$", '"$', "/", "<", '"/'))
            or re.match(r"^\"?build[^/]*/", path) is not None)


def check_document(document):
    try:
        found = commands(document)
    except MarkError as error:
        return [str(error)]
    problems = []
    for number, command in found:
        for path in outputs(command):
            if not allowed(path):
                problems.append(f"{document}:{number}: the recipe writes {path} into the checkout: "
                                "write under build/ or a folder the user names")
    return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    documents = argv[2:] or repository_documents(argv[1])
    problems = []
    for document in documents:
        problems += check_document(document)
    return verdict(problems, f"the recipes of {len(documents)} documents write under build/ or a folder the user names")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
