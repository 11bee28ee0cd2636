#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Check the code of GenerateInterrupt in the built Borvik images.

The debug twin has a symbol table: GenerateInterrupt must be there, and its
bytes, up to the next symbol or the end of the code section, must be exactly
CD 41 C3 (int 0x41; ret), followed by nothing but the linker's int3 padding.
The shipped image, which has no symbols, must have the same code section, so
the same three bytes at the same address. Both are read by the kit's PE reader.

    check_interrupt_code.py --debug debug/Borvik.efi --image Borvik.efi

Exit status 0 when both hold, 1 with a message for each fault found.
"""

import argparse
import sys

from Tools import check_image, pe_image

SYMBOL = "GenerateInterrupt"
EXPECTED = bytes([0xCD, 0x41, 0xC3])
INT3 = 0xCC


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--debug", required=True, help="the debug twin, with symbols")
    parser.add_argument("--image", required=True, help="the shipped image")
    args = parser.parse_args(argv)

    faults = []
    try:
        twin, image = pe_image.from_file(args.debug), pe_image.from_file(args.image)
        text = twin.section(".text")
        code = twin.stored(text)
        in_text = sorted(symbol.rva for symbol in twin.symbols() if symbol.section == text)
        found = [symbol.rva for symbol in twin.symbols() if symbol.name == SYMBOL and symbol.section == text]
        if not found:
            raise pe_image.PeError(f"{args.debug}: no symbol {SYMBOL} in the code section")
        start = found[0]
        later = [rva for rva in in_text if rva > start]
        body = code[start - text.virtual_address:(later[0] if later else text.end) - text.virtual_address]
        shipped = image.read_rva(start, len(EXPECTED)) if image.section_at(start, len(EXPECTED)) else b""
        differences = check_image.code_differences(image, twin)
    except pe_image.PeError as error:
        print(error, file=sys.stderr)
        return 1
    address = twin.image_base + start
    instructions = body.rstrip(bytes([INT3]))
    # The padding is what aligns the next function: never a whole 16 bytes.
    if instructions != EXPECTED or len(body) - len(instructions) >= 16:
        faults.append(f"{args.debug}: {SYMBOL} at {address:#x} is {body.hex(' ')}, "
                      f"expected {EXPECTED.hex(' ')} and at most 15 bytes of int3 padding")
    if shipped != EXPECTED:
        faults.append(f"{args.image}: at {address:#x} holds {shipped.hex(' ') or 'nothing'}, "
                      f"expected {EXPECTED.hex(' ')}")
    for name in differences:
        faults.append(f"{args.image}: its code section {name} differs from the debug twin's")

    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print(f"{SYMBOL} at {address:#x}: {EXPECTED.hex(' ')} in both images")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
