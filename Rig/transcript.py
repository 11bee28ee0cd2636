# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Console transcripts of the firmware rigs: cleaning, expected lines, verdict.

What the firmware rigs (ovmf_run.py, uboot_run.py, bochs_run.py) share about
text: turning serial output into the lines a terminal shows, reading commands
and expected files, matching expected lines with their placeholders, and the
verdict: a unified diff of expected and actual, the logs' paths, the exit
status.

Expected transcripts are plain text, one line per console line. Trailing blanks
are ignored. A line may hold placeholders for values that vary between boots:

    {HEX}, {ADDR}, {HANDLE}   one or more hexadecimal digits
    {DEC}                     one or more decimal digits
    {ANY}                     any text, possibly empty
    {{ and }}                 a literal { and }

Exit status of a run: 0 the transcript matches (or was only printed), 1 it
differs, 2 the rig could not do its job (missing file, QEMU failed, time limit
hit).
"""

import difflib
import re
import sys
from dataclasses import dataclass


class RigError(Exception):
    """The rig itself failed: the test result is unknown."""


# Terminal control: CSI sequences (colours, cursor moves, screen clears, the
# terminal driver's ESC[=3h mode switch, a cursor position query), charset
# selections, the two-byte escapes (ESC 7 and ESC 8 save and restore the
# cursor), then the C0 controls that carry nothing readable.
_ESCAPES = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[0-?@-Z\\-_]")
_CONTROLS = re.compile(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]")

# Placeholders allowed in expected lines.
PLACEHOLDERS = {
    "HEX": "[0-9A-Fa-f]+",
    "ADDR": "[0-9A-Fa-f]+",
    "HANDLE": "[0-9A-Fa-f]+",
    "DEC": "[0-9]+",
    "ANY": ".*",
}
_PLACEHOLDER = re.compile(r"\{\{|\}\}|\{([A-Za-z]+)\}")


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
    """Compile one expected line, placeholders included, to a regular expression."""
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


def matches(expected, actual):
    """True when each actual line matches the expected line in its place."""
    if len(expected) != len(actual):
        return False
    return all(line_pattern(e).fullmatch(a) for e, a in zip(expected, actual))


def transcript_diff(expected, actual, expected_name):
    """A unified diff in which actual lines that match a placeholder line are
    shown as that expected line, so only real differences stand out."""
    patterns = [line_pattern(line) for line in expected]
    shown = []
    next_expected = 0
    for line in actual:
        for index in range(next_expected, len(expected)):
            if patterns[index].fullmatch(line):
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


@dataclass
class Outcome:
    """What one boot left: its transcript, the serial log's path, the rig's
    problem if it had one (e.g. the time limit), and the emulator's own
    messages with its name."""
    actual: list
    log_path: str
    problem: str = None
    messages: str = ""
    emulator: str = "QEMU"


def save_transcript(log_path, actual):
    """The actual transcript beside the raw serial log: <log>.transcript."""
    with open(log_path + ".transcript", "w", encoding="utf-8") as saved:
        saved.write("".join(line + "\n" for line in actual))


def verdict(name, expected, outcome, progress=None):
    """Compare the outcome's transcript with the expected one (an Expected, or
    None for none) and report: the diff on a mismatch, the rig's problem (e.g.
    the time limit) with what the emulator said, and on any failure the paths of the
    logs. Returns the exit status."""
    status = 0
    if expected is not None and not matches(expected.lines, outcome.actual):
        print(f"FAIL {name}: the transcript differs from the expected one", file=sys.stderr)
        print(transcript_diff(expected.lines, outcome.actual, expected.path), file=sys.stderr, end="")
        status = 1
    elif expected is not None and progress and not outcome.problem:
        progress(f"the transcript matches {expected.path}")
    if outcome.problem:
        print(f"ERROR {name}: {outcome.problem}", file=sys.stderr)
        if outcome.messages:
            print(f"{outcome.emulator} said: {outcome.messages}", file=sys.stderr)
        status = 2
    if status:
        print(f"full serial log: {outcome.log_path}", file=sys.stderr)
        print(f"actual transcript: {outcome.log_path}.transcript", file=sys.stderr)
    return status
