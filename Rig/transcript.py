# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Console transcripts of the firmware rigs: cleaning, expected lines, the diff.

What the firmware rigs (ovmf_run.py, uboot_run.py, bochs_run.py) share about
text: turning serial output into the lines a terminal shows, reading commands
and expected files, matching expected lines with their placeholders, and a
unified diff of expected and actual. What a run makes of them (the verdict,
the exit status) is runner.py's.

Expected transcripts are plain text, one line per console line. A line may
hold placeholders for values that vary between boots: the table
PLACEHOLDER_KINDS below, the one place they are defined; placeholder_help()
says them for a command's --help.

How a line matches (matches(), line_matches()): the expected line, its
placeholders standing for what they stand for, must be the whole actual line,
from its first character to its last: "1984" does not match "19845", nor
"count {DEC}" "count 1984x". Trailing blanks (spaces, tabs) do not count, on
either side: consoles pad lines with spaces up to the cursor or the screen's
width, so they are left out of both the expected and the actual line before
they are compared, and an expected file's trailing spaces are never what makes
a match. Blanks anywhere else count, leading ones too. TRAILING_BLANKS says
the rule for --help.
"""

import difflib
import re
import textwrap
from dataclasses import dataclass


class RigError(Exception):
    """The rig itself failed: the test result is unknown."""


# Terminal control: CSI sequences (colours, cursor moves, screen clears, the
# terminal driver's ESC[=3h mode switch, a cursor position query), charset
# selections, the two-byte escapes (ESC 7 and ESC 8 save and restore the
# cursor), then the C0 controls that carry nothing readable.
_ESCAPES = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[0-?@-Z\\-_]")
_CONTROLS = re.compile(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]")

# The placeholders allowed in expected lines: their names, the pattern they
# stand for and what that is in words. {{ and }} stand for a literal { and }.
PLACEHOLDER_KINDS = [
    (("HEX", "ADDR", "HANDLE"), "[0-9A-Fa-f]+", "one or more hexadecimal digits"),
    (("DEC",), "[0-9]+", "one or more decimal digits"),
    (("ANY",), ".*", "any text, possibly empty"),
]
# The rule of trailing blanks, in words, for a command's --help.
TRAILING_BLANKS = ("each expected line must be the whole console line; trailing blanks do not count on either side "
                   "(consoles pad lines), any other blank does")
PLACEHOLDERS = {name: pattern for names, pattern, _ in PLACEHOLDER_KINDS for name in names}
_PLACEHOLDER = re.compile(r"\{\{|\}\}|\{([A-Za-z]+)\}")


def placeholder_help():
    """The placeholders in words, for a command's --help."""
    rows = [(", ".join(f"{{{name}}}" for name in names), words) for names, _, words in PLACEHOLDER_KINDS]
    rows.append(("{{ and }}", "a literal { and }"))
    width = max(len(shown) for shown, _ in rows) + 2
    return "\n".join(["placeholders in expected lines, for values that vary between boots:"]
                     + [f"  {shown:{width}}{words}" for shown, words in rows]
                     + textwrap.wrap(TRAILING_BLANKS[0].upper() + TRAILING_BLANKS[1:] + ".", width=79))


def console_lines(text):
    """Turn console output into the lines a terminal would show, escapes removed.

    A lone carriage return moves to the start of the line: what follows
    overwrites what was there, as on the screen.
    """
    text = _ESCAPES.sub("", text)
    text = _CONTROLS.sub("", text.replace("\t", "    "))
    lines = []
    for raw in text.split("\n"):
        shown = ""
        for part in raw.rstrip("\r").split("\r"):
            shown = part + shown[len(part):]
        lines.append(shown.rstrip())
    return lines


def line_pattern(expected):
    """Compile one expected line, placeholders included and trailing blanks
    left out, to a regular expression; line_matches() applies it."""
    expected = expected.rstrip()
    parts = []
    position = 0
    for match in _PLACEHOLDER.finditer(expected):
        parts.append(re.escape(expected[position:match.start()]))
        token = match.group(0)
        if token in ("{{", "}}"):
            parts.append(re.escape(token[0]))
        elif match.group(1) in PLACEHOLDERS:
            parts.append(PLACEHOLDERS[match.group(1)])
        else:
            raise RigError(f"unknown placeholder {token} in expected line: {expected!r}")
        position = match.end()
    parts.append(re.escape(expected[position:]))
    return re.compile("".join(parts))


def line_matches(pattern, actual):
    """True when the actual line, without its trailing blanks, is the whole of
    what pattern (a line_pattern()) stands for."""
    return pattern.fullmatch(actual.rstrip()) is not None


def matches(expected, actual):
    """True when each actual line matches the expected line in its place."""
    if len(expected) != len(actual):
        return False
    return all(line_matches(line_pattern(e), a) for e, a in zip(expected, actual))


def transcript_diff(expected, actual, expected_name):
    """A unified diff in which actual lines that match a placeholder line are
    shown as that expected line, so only real differences stand out."""
    patterns = [line_pattern(line) for line in expected]
    shown = []
    next_expected = 0
    for line in actual:
        for index in range(next_expected, len(expected)):
            if line_matches(patterns[index], line):
                shown.append(expected[index])
                next_expected = index + 1
                break
        else:
            shown.append(line)
    return "".join(
        difflib.unified_diff(
            [line + "\n" for line in expected],
            [line + "\n" for line in shown],
            fromfile=f"expected ({expected_name})",
            tofile="actual",
        )
    )


def read_commands(path):
    """Console commands of a test: one a line; blank lines and lines starting
    with '#' are left out."""
    with open(path, encoding="utf-8") as commands:
        return [
            line.rstrip("\r\n")
            for line in commands
            if line.strip() and not line.lstrip().startswith("#")
        ]


def read_expected(path):
    with open(path, encoding="utf-8") as expected:
        return [line.rstrip() for line in expected.read().splitlines()]


@dataclass
class Expected:
    """An expected transcript: its lines and the file they came from."""
    lines: list
    path: str


def load_expected(path):
    """The expected transcript in path (None for no path), its placeholders
    checked: an unknown one is the test's fault, said before any boot."""
    if not path:
        return None
    expected = Expected(read_expected(path), path)
    check_expected(expected.lines)
    return expected


def check_expected(lines):
    """An unknown placeholder is the test's fault: say so before any boot."""
    for line in lines or []:
        line_pattern(line)
