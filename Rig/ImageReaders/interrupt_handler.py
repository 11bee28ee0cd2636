#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Quellan's interrupt handler as built: one in-place 64-bit increment, no call.

Print9InterruptHandler runs inside the `int 0x41` instruction on the firmware's
interrupt stack. It must bump the counter with a single read-modify-write of the
whole 64-bit field (`incq` or `addq $1` on a memory operand, optionally locked)
and call nothing, not even as a tail call (a jump out of the function).

The check reads the disassembly of the debug twin, whose .text is byte for byte
the shipped image's (the images.<Name>.Headers check holds that) and which has the
symbol that locates the handler. Used by the ctest images.Quellan.InterruptHandler and
by scripts/report.

    interrupt_handler.py [--objdump llvm-objdump] <debug twin of Quellan.efi>

Exit status: 0 the handler is as it must be, 1 it is not (or is missing), 2 the
disassembler failed.
"""

import argparse
import re
import sys

from Tools import llvm_tools

SYMBOL = "Print9InterruptHandler"

_INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s*(.*\S)\s*$")
# incq or addq $1 on a memory operand (a parenthesised address or a RIP-relative one).
_INCREMENT = re.compile(r"^(lock\s+)?(incq\s+|addq\s+\$(1|0x1),\s*)[^%\s]*\(")
_CALL = re.compile(r"^call")
_JUMP = re.compile(r"^jmp")


def disassemble(objdump, twin):
    """The handler's listing as llvm-objdump prints it (no raw bytes)."""
    return llvm_tools.disassemble(objdump, twin, SYMBOL)


def handler_body(listing):
    """The lines of the handler's block in the listing, its label first; [] if absent."""
    label = f"<{SYMBOL}>:"
    at = listing.find(label)
    if at == -1:
        return []
    start = listing.rfind("\n", 0, at) + 1
    lines = []
    for line in listing[start:].splitlines():
        if not line.strip() and lines:
            break
        lines.append(line)
    return lines


def instructions(body):
    """The instruction texts of the handler's lines (mnemonic and operands)."""
    found = []
    for line in body[1:]:
        match = _INSTRUCTION.match(line)
        if match:
            found.append(match.group(1))
    return found


def check(listing):
    """(True, message) if the handler is one in-place 64-bit increment and calls
    nothing; (False, what is wrong) otherwise."""
    code = instructions(handler_body(listing))
    if not code:
        return False, f"no {SYMBOL} in the disassembly"
    increments = [i for i in code if _INCREMENT.match(i)]
    calls = [i for i in code if _CALL.match(i)]
    # A jump to anything but the handler itself leaves it: a call made as a tail call.
    tail_calls = [i for i in code if _JUMP.match(i) and f"<{SYMBOL}" not in i]
    if len(increments) == 1 and not calls and not tail_calls:
        return True, "one in-place 64-bit increment, no call"
    faults = []
    if len(increments) != 1:
        faults.append(f"{len(increments)} in-place 64-bit increments (want 1)")
    if calls or tail_calls:
        faults.append(f"{len(calls) + len(tail_calls)} calls (want 0): " + "; ".join(calls + tail_calls))
    return False, ", ".join(faults)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump", default="llvm-objdump", help="the disassembler (default llvm-objdump)")
    parser.add_argument("twin", help="Quellan's debug twin (images/debug/Quellan.efi)")
    args = parser.parse_args(argv)
    try:
        listing = disassemble(args.objdump, args.twin)
    except llvm_tools.ToolError as error:
        print(f"interrupt handler: cannot disassemble {args.twin}: {error}", file=sys.stderr)
        return 2
    ok, message = check(listing)
    print("\n".join(handler_body(listing)) or f"(no {SYMBOL} in {args.twin})")
    print(f"{SYMBOL}: {message}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
