#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""No measured time or count in the README or the how-to documents.

    check_figures.py <repository root> [<document>...]

Without documents it checks README.md and every docs/*.md but docs/report.md,
where measured figures live, each with where and when it was measured (or
scripts/report prints them). A measurement goes stale with the next change of
the code or the machine; a document that quotes one is wrong a week later.

What counts as a measured figure, in the text and in unmarked code blocks:

- a duration after a word that estimates or reports one: "about 3 s",
  "takes 6 s", "took 46 s", "a median of 21.8 s", "around 2 minutes", also
  in words: "about a second", "takes half a minute";
- a duration with a fraction, "2.4 s" or "47.94 sec": a limit is set in whole
  seconds, a fraction is what a clock read;
- a number of tests or of test cases, "414 tests", "out of 417";
- a date, "2026-12-25": the mark of when something was measured.

A configured limit (a test's TIMEOUT, "a 5 s limit", "default 120 s", the
15-minute fuzz run) is a whole number without such a word and stays. Blocks
marked for another check (see marked_blocks.py) are the text of files of the
repository and are left to that check.
Exit status 0 when no document has a measured figure, 1 otherwise.
"""

import re
import sys

from documents import repository_documents, verdict  # beside this file
from marked_blocks import MarkError, marked_blocks  # beside this file

MEASURED_HOME = "report.md"
_UNIT = r"(?:ms|s|sec|secs|seconds?|minutes?|min|hours?)\b"
# A quantity in words: "about a second", "takes half a minute", "a few seconds".
_SPELLED = r"(?:an?|one|two|three|four|five|six|seven|eight|nine|ten|half an?|a few|a couple of|several)"
_FIGURES = (
    ("an estimated or reported duration", re.compile(
        r"\b(?:about|around|roughly|approximately|nearly|almost|takes|took|taking|lasts|lasted|median|average)"
        r"\b[^.;:()\n]{0,24}?\b(?:\d[\d,.]*[ -]?|" + _SPELLED + r"\s+)" + _UNIT, re.IGNORECASE)),
    ("a duration with a fraction", re.compile(r"\b\d+\.\d+[ -]?" + _UNIT)),
    ("a number of tests", re.compile(r"\b\d[\d,]*\s+(?:tests|test cases)\b|\bout of \d[\d,]*\b")),
    ("a date", re.compile(r"\b20\d\d-[01]\d-[0-3]\d\b")),
)


def check_document(document):
    """The measured figures of one document, as problems."""
    try:
        covered = set()
        for block in marked_blocks(document):
            covered.update(range(block.line_number, block.line_number + len(block.lines)))
    except MarkError as error:
        return [str(error)]
    with open(document, encoding="utf-8") as text:
        lines = text.read().splitlines()
    # Sentences run across lines: the text is searched whole, with the lines
    # of marked blocks blanked out, and each finding named by its line.
    kept = ["" if number in covered else line for number, line in enumerate(lines, start=1)]
    whole = "\n".join(kept)
    joined = whole.replace("\n", " ")
    starts = [0]
    for line in kept:
        starts.append(starts[-1] + len(line) + 1)
    problems = []
    for what, pattern in _FIGURES:
        for found in pattern.finditer(joined):
            number = next(index for index, start in enumerate(starts) if start > found.start())
            problems.append(f"{document}:{number}: {what}, \"{found.group(0)}\": measured figures "
                            f"belong in docs/{MEASURED_HOME}, with where and when")
    return sorted(problems, key=lambda problem: int(problem.split(":")[1]))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    documents = argv[2:] or repository_documents(argv[1], leave_out=(MEASURED_HOME,))
    problems = []
    for document in documents:
        problems += check_document(document)
    return verdict(problems, f"no measured figure in {len(documents)} documents")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
