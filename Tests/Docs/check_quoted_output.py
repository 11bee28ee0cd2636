#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every shell session a document quotes is one a firmware test expects.

    check_quoted_output.py <repository root> [<document>...]

Without documents it checks the repository's own: README.md and every
docs/*.md, so a document added to docs/ (or a quote moved into one) is checked
without a change here.

A quoted session is a fenced block marked with the expected transcript it is
taken from (see marked_blocks.py):

    output: <file>       the block is that whole transcript, with real values
                         where the file has placeholders ({ADDR}, {HANDLE}, ...)
    output-part: <file>  the block is a run of consecutive lines of it
    expected: <file>     the block is the file's text itself, placeholders and all

Any other line of a document that starts with the shell prompt "FS0:\\>" is
an unchecked quote and fails the check, as does a block that differs from its
transcript (the difference is shown as the firmware tests show theirs).
Exit status 0 when all quotes hold, 1 otherwise.
"""

import os
import sys

from documents import repository_documents, verdict  # beside this file
from marked_blocks import MarkError, marked_blocks  # beside this file
from Rig.transcript import line_pattern, matches, read_expected, transcript_diff


PROMPT = "FS0:\\>"
QUOTE_KINDS = ("output", "output-part", "expected")
# Blocks of other kinds (the worked example's files, figures of code) may hold prompts of
# their own; their own checks look after them.
OTHER_KINDS = ("example", "example-tests", "in-tree", "in-tree-after", "in-tree-append", "code-of")


def is_run_of(expected, quoted):
    """True when the quoted lines match consecutive expected lines."""
    patterns = [line_pattern(line) for line in expected]
    for start in range(len(expected) - len(quoted) + 1):
        if all(patterns[start + i].fullmatch(line) for i, line in enumerate(quoted)):
            return True
    return False


def check_block(root, block, where):
    """The problem with one marked block, or None."""
    path = os.path.join(root, block.argument)
    if not os.path.isfile(path):
        return f"{where}: {block.argument} does not exist"
    quoted = [line.rstrip() for line in block.lines]
    if block.kind == "expected":
        with open(path, encoding="utf-8") as expected_file:
            if block.text() != expected_file.read():
                return f"{where}: the block is not the text of {block.argument}"
        return None
    expected = read_expected(path)
    if block.kind == "output" and not matches(expected, quoted):
        return f"{where}: the block is not the transcript of {block.argument}:\n" + transcript_diff(
            expected, quoted, block.argument
        )
    if block.kind == "output-part" and (not quoted or not is_run_of(expected, quoted)):
        return f"{where}: the block is not a run of lines of {block.argument}"
    return None


def check_document(root, document):
    """The problems of one document's quotes, and how many it has."""
    problems = []
    try:
        blocks = marked_blocks(document)
    except MarkError as error:
        return [str(error)], 0
    covered = set()
    for block in blocks:
        if block.kind not in QUOTE_KINDS + OTHER_KINDS:
            problems.append(f"{document}:{block.line_number - 1}: unknown mark '{block.kind}'")
            continue
        covered.update(range(block.line_number, block.line_number + len(block.lines)))
        if block.kind in QUOTE_KINDS:
            problem = check_block(root, block, f"{document}:{block.line_number - 1}")
            if problem:
                problems.append(problem)
    with open(document, encoding="utf-8") as text:
        for number, line in enumerate(text.read().splitlines(), start=1):
            if line.lstrip().startswith(PROMPT) and number not in covered:
                problems.append(f"{document}:{number}: shell output quoted without the test it comes from")
    return problems, sum(1 for block in blocks if block.kind in QUOTE_KINDS)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root = argv[1]
    documents = argv[2:] or repository_documents(root)
    problems = []
    quotes = 0
    for document in documents:
        found, count = check_document(root, document)
        problems += found
        quotes += count
    return verdict(problems, f"{quotes} quoted sessions in {len(documents)} documents match their tests")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
