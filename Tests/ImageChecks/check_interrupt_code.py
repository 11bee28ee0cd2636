#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Check the code of GenerateInterrupt in the built Borvik images.

The debug twin has a symbol table: GenerateInterrupt must be there, and its
bytes, up to the next symbol or the end of the code section, must be exactly
CD 41 C3 (int 0x41; ret), followed by nothing but the linker's int3 padding.
The shipped image, which has no symbols, must have the same code section, so
the same three bytes at the same address.

    check_interrupt_code.py --objdump llvm-objdump --debug debug/Borvik.efi --image Borvik.efi

Exit status 0 when both hold, 1 with a message for each fault found.
"""

import argparse
import re
import subprocess
import sys

SYMBOL = "GenerateInterrupt"
EXPECTED = bytes([0xCD, 0x41, 0xC3])
INT3 = 0xCC

# "[ 3](sec  1)(fl 0x00)(ty   0)(scl   2) (nx 0) 0x0000001c GenerateInterrupt"
_COFF_SYMBOL = re.compile(r"^\[\s*\d+\]\(sec\s+(-?\d+)\).*\s0x([0-9a-fA-F]+) (\S+)$")
# " 140001000 4883ec28 488d0d75 360000e8 10020000  H..(H..u6......."
_DUMP_LINE = re.compile(r"^ ([0-9a-fA-F]+) ((?:[0-9a-fA-F]{2,8} ?){1,4})")
# "  0 .text          00002b79 0000000140001000 TEXT"
_SECTION = re.compile(r"^\s*(\d+) (\S+)\s+([0-9a-fA-F]+) ([0-9a-fA-F]+)")


def objdump(tool, *arguments):
    result = subprocess.run([tool, *arguments], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{tool} {' '.join(arguments)} failed:\n{result.stderr}")
    return result.stdout


def sections(tool, image):
    """Section number (1-based, as the symbol table counts) to (name, address, size)."""
    found = {}
    for line in objdump(tool, "-h", image).splitlines():
        match = _SECTION.match(line)
        if match:
            found[int(match.group(1)) + 1] = (match.group(2), int(match.group(4), 16), int(match.group(3), 16))
    return found


def code_section(tool, image):
    """The .text section's address and contents."""
    start = None
    data = bytearray()
    for line in objdump(tool, "-s", "--section=.text", image).splitlines():
        match = _DUMP_LINE.match(line)
        if not match:
            continue
        address = int(match.group(1), 16)
        if start is None:
            start = address
        if address != start + len(data):
            raise SystemExit(f"{image}: unexpected gap in the dump of .text at {address:#x}")
        data += bytes.fromhex(match.group(2).replace(" ", ""))
    if start is None:
        raise SystemExit(f"{image}: no .text section")
    return start, bytes(data)


def symbol_extent(tool, image, text_number):
    """GenerateInterrupt's offset in .text and the offset of the next symbol
    there (None when it is the last). Exits if the symbol is missing."""
    offsets = []
    target = None
    for line in objdump(tool, "-t", image).splitlines():
        match = _COFF_SYMBOL.match(line.strip())
        if not match or int(match.group(1)) != text_number:
            continue
        offset = int(match.group(2), 16)
        offsets.append(offset)
        if match.group(3) == SYMBOL:
            target = offset
    if target is None:
        raise SystemExit(f"{image}: no symbol {SYMBOL} in the code section")
    later = sorted(offset for offset in offsets if offset > target)
    return target, (later[0] if later else None)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--debug", required=True, help="the debug twin, with symbols")
    parser.add_argument("--image", required=True, help="the shipped image")
    args = parser.parse_args(argv)

    faults = []
    numbers = [number for number, (name, _, _) in sections(args.objdump, args.debug).items() if name == ".text"]
    if len(numbers) != 1:
        raise SystemExit(f"{args.debug}: expected one .text section, found {len(numbers)}")
    start, debug_text = code_section(args.objdump, args.debug)
    offset, next_offset = symbol_extent(args.objdump, args.debug, numbers[0])
    end = len(debug_text) if next_offset is None else next_offset
    body = debug_text[offset:end]
    code = body.rstrip(bytes([INT3]))
    # The padding is what aligns the next function: never a whole 16 bytes.
    if code != EXPECTED or len(body) - len(code) >= 16:
        faults.append(f"{args.debug}: {SYMBOL} at {start + offset:#x} is {body.hex(' ')}, "
                      f"expected {EXPECTED.hex(' ')} and at most 15 bytes of int3 padding")

    image_start, image_text = code_section(args.objdump, args.image)
    at = start + offset - image_start
    shipped = image_text[at:at + len(EXPECTED)] if at >= 0 else b""
    if shipped != EXPECTED:
        faults.append(f"{args.image}: at {start + offset:#x} holds {shipped.hex(' ') or 'nothing'}, "
                      f"expected {EXPECTED.hex(' ')}")
    if image_start != start or image_text != debug_text:
        faults.append(f"{args.image}: its code section differs from the debug twin's "
                      f"({len(image_text)} bytes at {image_start:#x} against {len(debug_text)} at {start:#x})")

    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print(f"{SYMBOL} at {start + offset:#x}: {EXPECTED.hex(' ')} in both images")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
