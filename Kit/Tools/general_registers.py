#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every image runs on general registers only: no SSE, MMX, AVX or x87 instruction.

A firmware need not enable SSE or the x87 unit before it starts an image
(Debian's U-Boot for QEMU leaves SSE off), and there the first such instruction
is an invalid-opcode fault. The firmware objects are compiled with
-mgeneral-regs-only and the kit's assembly uses none either; this check reads
what was linked.

It reads the instructions of every debug twin (<dir>/debug/*.efi) and of every
shipped image (<dir>/*.efi) and fails on any instruction that
  - names an xmm, ymm, zmm, mm or st register, or an AVX-512 mask register;
  - reads or writes MXCSR (ldmxcsr, stmxcsr, vldmxcsr, vstmxcsr), saves or
    restores that state (fxsave, fxrstor, xsave*, xrstor*), or leaves it
    (emms, femms, vzeroupper, vzeroall);
  - is an x87 instruction: every `f...` mnemonic (fnstcw, fldcw, fnstsw,
    fnclex, fninit, ...) and wait.
Only instructions are read, never data that lies in a code section: the
compiler puts a switch's jump table into .text after its function, and those
bytes decode as anything (one in Print9Holder.efi decodes as fdivr). Where the
instructions are comes from the twin's DWARF: each function's range
(DW_AT_low_pc to DW_AT_high_pc, or DW_AT_ranges), and, for a compile unit that
describes no function (assembly), the unit's own ranges. llvm-objdump decodes
the twin from each of its symbols; an instruction counts if it starts inside
one of those ranges. A code symbol that lies in none of them is a finding
itself ("code the debug information does not describe"), so that code without
debug information cannot pass unread. A shipped image has no symbols and no
DWARF: its code sections must be byte for byte its twin's, at the same
addresses, and then the twin's instructions are its instructions.

Each finding names the file, the offset from the image base (what a fault
report of the firmware shows), the function and the instruction. Used by the
ctest images.All.GeneralRegistersOnly.

    general_registers.py [--objdump llvm-objdump] [--dwarfdump llvm-dwarfdump] <image directory>

Exit status: 0 no such instruction, 1 some (or no image found), 2 the
disassembler failed.
"""

import argparse
import bisect
import glob
import os
import re
import sys

if __package__:  # imported as Tools.general_registers
    from . import check_image, llvm_tools, pe_image
else:  # run as a command: this file's folder is the first on the path
    import check_image
    import llvm_tools
    import pe_image

# Findings shown per file; the count says how many there were in all.
SHOWN_PER_FILE = 10

_LABEL = re.compile(r"^([0-9a-f]+) <(.*)>:$")
_INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s*(.*\S)\s*$")
# xmm/ymm/zmm (SSE, AVX), mm (MMX), st or st(i) (x87), k (AVX-512 masks).
_REGISTER = re.compile(r"%([xyz]mm[0-9]+|mm[0-7]|st(\([0-7]\))?|k[0-7])(?![\w(])")
_PREFIXES = {"lock", "rep", "repe", "repz", "repne", "repnz", "data16", "data32", "addr32", "rex", "rex64",
             "notrack", "bnd", "xacquire", "xrelease", "cs", "ds", "es", "fs", "gs", "ss"}
_MXCSR = {"ldmxcsr", "stmxcsr", "vldmxcsr", "vstmxcsr"}
_STATE_LEFT = {"emms": "MMX", "femms": "MMX", "vzeroupper": "AVX", "vzeroall": "AVX"}
# llvm-dwarfdump --debug-info: an entry's first line, and the attributes that place code.
_DIE = re.compile(r"^0x[0-9a-f]+:\s+(DW_TAG_\w+|NULL)", re.MULTILINE)
_LOW_PC = re.compile(r"DW_AT_low_pc\s+\((0x[0-9a-f]+)\)")
_HIGH_PC = re.compile(r"DW_AT_high_pc\s+\((0x[0-9a-f]+)\)")
_RANGE = re.compile(r"\[(0x[0-9a-f]+), (0x[0-9a-f]+)\)")
UNDESCRIBED = "code the debug information does not describe"


def mnemonic_and_operands(text):
    """The mnemonic (prefixes skipped) and the operands, without the
    disassembler's comment (`# 0x...`) and symbolised targets (`<name>`)."""
    text = re.sub(r"<[^>]*>", "", text).split("#", 1)[0]
    words = text.split()
    while words and words[0] in _PREFIXES:
        words.pop(0)
    if not words:
        return "", ""
    return words[0], " ".join(words[1:])


def offending(text):
    """Why the instruction `text` (as llvm-objdump prints it) is not general
    registers only, or None if it is."""
    mnemonic, operands = mnemonic_and_operands(text)
    if mnemonic in _MXCSR:
        return "MXCSR"
    if mnemonic.startswith(("fxsave", "fxrstor", "xsave", "xrstor")):
        return "saves or restores the x87/SSE state"
    if mnemonic in _STATE_LEFT:
        return f"{_STATE_LEFT[mnemonic]} state"
    if mnemonic.startswith("f") or mnemonic == "wait":
        return "x87 instruction"
    register = _REGISTER.search(operands)
    if register:
        return f"register %{register.group(1)}"
    return None


def _entry_ranges(entry):
    """The [start, end) address ranges one DWARF entry's attributes give."""
    ranges = [(int(start, 16), int(end, 16)) for start, end in _RANGE.findall(entry)]
    low, high = _LOW_PC.search(entry), _HIGH_PC.search(entry)
    if low and high:
        start, end = int(low.group(1), 16), int(high.group(1), 16)
        ranges.append((start, end if end >= start else start + end))  # an offset form
    return ranges


def code_ranges(dwarf, low, high):
    """The sorted, merged [start, end) ranges of instructions that an
    llvm-dwarfdump --debug-info listing describes: each function's, and a unit's
    own where it describes no function. Ranges outside low .. high (the image;
    the linker leaves a removed function's DWARF at address 0) are dropped."""
    units = []  # (the unit's own ranges, its functions' ranges)
    marks = list(_DIE.finditer(dwarf))
    for index, mark in enumerate(marks):
        entry = dwarf[mark.end():marks[index + 1].start() if index + 1 < len(marks) else len(dwarf)]
        if mark.group(1) == "DW_TAG_compile_unit":
            units.append((_entry_ranges(entry), []))
        elif mark.group(1) == "DW_TAG_subprogram" and units:
            units[-1][1].extend(_entry_ranges(entry))
    ranges = sorted((start, end) for own, functions in units for start, end in (functions or own)
                    if low <= start < end <= high)
    merged = []
    for start, end in ranges:
        if merged and start <= merged[-1][1]:
            merged[-1] = (merged[-1][0], max(merged[-1][1], end))
        else:
            merged.append((start, end))
    return merged


def _inside(ranges, address):
    at = bisect.bisect_right(ranges, (address, float("inf"))) - 1
    return at >= 0 and ranges[at][0] <= address < ranges[at][1]


def findings(listing, image_base, ranges=None):
    """(offset from the image base, function or None, instruction, why) for each
    offending instruction of an llvm-objdump -d --no-show-raw-insn listing.
    With ranges (code_ranges()), only instructions that start inside them are
    read, and a symbol outside them is a finding of its own."""
    found = []
    function, start = None, 0
    for line in listing.splitlines():
        label = _LABEL.match(line)
        if label:
            # A stripped image has only the section's own label.
            function = None if label.group(2).startswith(".") else label.group(2)
            start = int(label.group(1), 16)
            if ranges is not None and function and not _inside(ranges, start):
                found.append((start - image_base, function, f"<{function}>", UNDESCRIBED))
            continue
        instruction = _INSTRUCTION.match(line)
        if not instruction:
            continue
        address = int(instruction.group(1), 16)
        if ranges is not None and not _inside(ranges, address):
            continue
        text = " ".join(instruction.group(2).split())
        why = offending(text)
        if why:
            where = f"{function}+0x{address - start:x}" if function else None
            found.append((address - image_base, where, text, why))
    return found


def check_twin(objdump, dwarfdump, path):
    """The findings of a debug twin: its instructions, read where its DWARF says."""
    image = pe_image.from_file(path)
    ranges = code_ranges(llvm_tools.debug_info(dwarfdump, path), image.image_base,
                         image.image_base + image.size_of_image)
    return findings(llvm_tools.disassemble(objdump, path), image.image_base, ranges)


def differences(image, twin):
    """Why the shipped image's code is not its twin's (empty if it is)."""
    return [f"its code section {name} is not the debug twin's: its instructions cannot be told from data"
            for name in check_image.code_differences(pe_image.from_file(image), pe_image.from_file(twin))]


def images(directory):
    return sorted(glob.glob(os.path.join(directory, "*.efi"))) + \
        sorted(glob.glob(os.path.join(directory, "debug", "*.efi")))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump", default="llvm-objdump", help="the disassembler (default llvm-objdump)")
    parser.add_argument("--dwarfdump", default="llvm-dwarfdump",
                        help="the reader of the twins' DWARF (default llvm-dwarfdump)")
    parser.add_argument("directory", help="the image directory (build/images)")
    args = parser.parse_args(argv)
    paths = images(args.directory)
    if not paths:
        print(f"general registers: no images in {args.directory}", file=sys.stderr)
        return 1
    failed = 0
    twins = {}
    for path in paths:
        name = os.path.relpath(path, args.directory)
        twin = os.path.join(args.directory, "debug", os.path.basename(path))
        try:
            if twin not in twins:
                twins[twin] = check_twin(args.objdump, args.dwarfdump, twin) if os.path.exists(twin) else None
            found, problems = twins[twin], []
            if found is None:
                problems = ["it has no debug twin: its instructions cannot be told from data"]
            elif path != twin:
                problems = differences(path, twin)
        except (OSError, ValueError, llvm_tools.ToolError) as error:
            print(f"general registers: cannot disassemble {path}: {error}", file=sys.stderr)
            return 2
        if problems:
            failed += 1
            for problem in problems:
                print(f"{name}: {problem}")
            continue
        if not found:
            print(f"{name}: general registers only")
            continue
        failed += 1
        print(f"{name}: {len(found)} instructions that are not general registers only")
        for offset, where, text, why in found[:SHOWN_PER_FILE]:
            place = f" <{where}>" if where else ""
            print(f"  {name} +0x{offset:x}{place}: {text}  ({why})")
        if len(found) > SHOWN_PER_FILE:
            print(f"  ... and {len(found) - SHOWN_PER_FILE} more in {name}")
    if failed:
        print(f"{failed} of {len(paths)} images use SSE, MMX, AVX or x87 state")
        return 1
    print(f"{len(paths)} images on general registers only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
