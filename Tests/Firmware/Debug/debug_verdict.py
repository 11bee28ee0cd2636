# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The end that the debugging tests (test_gdb_session.py,
test_debug_terminal.py) share: the faults they found and the record of the
session they looked at."""

import sys


def report(name, faults, record, heading, footer=None):
    """With faults: "FAIL <name>:", each fault on a line of its own, then the
    record (gdb's output, the terminal) under "--- <heading>" and, if given,
    "--- <footer>" (e.g. where the serial log is), all on stderr; exit status
    1. Without: the record on stdout; exit status 0."""
    if not faults:
        print(record, end="")
        return 0
    print(f"FAIL {name}:", file=sys.stderr)
    for fault in faults:
        print(f"  {fault}", file=sys.stderr)
    shown = f"--- {heading}\n{record}"
    if footer:
        shown += f"--- {footer}"
    print(shown, file=sys.stderr)
    return 1
