#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every image runs on general registers only: no SSE, MMX, AVX or x87 instruction.

A firmware need not enable SSE or the x87 unit before it starts an image
(Debian's U-Boot for QEMU leaves SSE off), and there the first such instruction
is an invalid-opcode fault. The firmware objects are compiled with
-mgeneral-regs-only and the kit's assembly uses none either; this check reads
what was linked.

It disassembles every shipped image (<dir>/*.efi) and every debug twin
(<dir>/debug/*.efi) with llvm-objdump and fails on any instruction that
  - names an xmm, ymm, zmm, mm or st register, or an AVX-512 mask register;
  - reads or writes MXCSR (ldmxcsr, stmxcsr, vldmxcsr, vstmxcsr), saves or
    restores that state (fxsave, fxrstor, xsave*, xrstor*), or leaves it
    (emms, femms, vzeroupper, vzeroall);
  - is an x87 instruction: every `f...` mnemonic (fnstcw, fldcw, fnstsw,
    fnclex, fninit, ...) and wait.
Each finding names the file, the offset from the image base (what a fault
report of the firmware shows; the twin also names the function) and the
instruction. Used by the ctest images.All.GeneralRegistersOnly.

    general_registers.py [--objdump llvm-objdump] <image directory>

Exit status: 0 no such instruction, 1 some (or no image found), 2 the
disassembler failed.
"""

import argparse
import glob
import os
import re
import subprocess
import sys

# Findings shown per file; the count says how many there were in all.
SHOWN_PER_FILE = 10

_LABEL = re.compile(r"^([0-9a-f]+) <(.*)>:$")
_INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s*(.*\S)\s*$")
_IMAGE_BASE = re.compile(r"^ImageBase\s+([0-9a-fA-F]+)$", re.MULTILINE)
# xmm/ymm/zmm (SSE, AVX), mm (MMX), st or st(i) (x87), k (AVX-512 masks).
_REGISTER = re.compile(r"%([xyz]mm[0-9]+|mm[0-7]|st(\([0-7]\))?|k[0-7])(?![\w(])")
_PREFIXES = {"lock", "rep", "repe", "repz", "repne", "repnz", "data16", "data32", "addr32", "rex", "rex64",
             "notrack", "bnd", "xacquire", "xrelease", "cs", "ds", "es", "fs", "gs", "ss"}
_MXCSR = {"ldmxcsr", "stmxcsr", "vldmxcsr", "vstmxcsr"}
_STATE_LEFT = {"emms": "MMX", "femms": "MMX", "vzeroupper": "AVX", "vzeroall": "AVX"}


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


def findings(listing, image_base):
    """(offset from the image base, function or None, instruction, why) for each
    offending instruction of an llvm-objdump -d --no-show-raw-insn listing."""
    found = []
    function, start = None, 0
    for line in listing.splitlines():
        label = _LABEL.match(line)
        if label:
            # A stripped image has only the section's own label.
            function = None if label.group(2).startswith(".") else label.group(2)
            start = int(label.group(1), 16)
            continue
        instruction = _INSTRUCTION.match(line)
        if not instruction:
            continue
        text = " ".join(instruction.group(2).split())
        why = offending(text)
        if why:
            address = int(instruction.group(1), 16)
            where = f"{function}+0x{address - start:x}" if function else None
            found.append((address - image_base, where, text, why))
    return found


def run(objdump, *arguments):
    return subprocess.run([objdump, *arguments], check=True, capture_output=True, text=True).stdout


def check_file(objdump, path):
    headers = run(objdump, "-p", path)
    base = _IMAGE_BASE.search(headers)
    if not base:
        raise ValueError(f"{path}: no ImageBase in the headers")
    return findings(run(objdump, "-d", "--no-show-raw-insn", path), int(base.group(1), 16))


def images(directory):
    return sorted(glob.glob(os.path.join(directory, "*.efi"))) + \
        sorted(glob.glob(os.path.join(directory, "debug", "*.efi")))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump", default="llvm-objdump", help="the disassembler (default llvm-objdump)")
    parser.add_argument("directory", help="the image directory (build/images)")
    args = parser.parse_args(argv)
    paths = images(args.directory)
    if not paths:
        print(f"general registers: no images in {args.directory}", file=sys.stderr)
        return 1
    failed = 0
    for path in paths:
        name = os.path.relpath(path, args.directory)
        try:
            found = check_file(args.objdump, path)
        except (OSError, ValueError, subprocess.CalledProcessError) as error:
            print(f"general registers: cannot disassemble {path}: {error}", file=sys.stderr)
            return 2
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
