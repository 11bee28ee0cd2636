#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every machine instruction a document quotes is one the built images hold.

    check_quoted_code.py [--objdump llvm-objdump] --images <image folder> <repository root> [<document>...]

Without documents it checks README.md and every docs/*.md.

A figure of a function's code is a fenced block marked (see marked_blocks.py)

    code-of: <function> in <image>     <image> relative to the image folder,
                                       e.g. debug/Quellan.efi (a debug twin
                                       has the symbols)

and the block must end consecutive lines with the function's instructions, in
order, as llvm-objdump disassembles them: mnemonic and operands with single
spaces, a RIP-relative operand written with the symbol it reaches
(`movq mPrint9Private(%rip), %rax`). A code span in the text (`incq 8(%rax)`)
that reads as an instruction on a memory operand must be one of the
instructions of a function that the same document figures this way; one in
a document with no such figure is unchecked and fails too.
Exit status 0 when every quote holds, 1 otherwise, 2 when an image cannot be
disassembled.
"""

import argparse
import os
import re
import sys

from documents import repository_documents, verdict  # beside this file
from marked_blocks import MarkError, marked_blocks  # beside this file
from Tools import llvm_tools  # the kit's runner of llvm-objdump (Kit/ is on the PYTHONPATH)

KIND = "code-of"
_LINE = re.compile(r"^\s*[0-9a-f]+:\s*(.*?)\s*$")
_RIP_TARGET = re.compile(r"#\s*0x[0-9a-f]+\s*<([^>+]+)>")
# An instruction with a memory operand based on a register: `incq 8(%rax)`,
# `addq $1, 8(%rax)`, `movq %rcx, -8(%rsp)`.
_MEMORY_INSTRUCTION = re.compile(r"^(lock\s+)?[a-z]{2,10}\s+([$%][\w$,\s%]*,\s*)?-?(0x)?[0-9a-f]*\(%r\w+")
_CODE_SPAN = re.compile(r"`([^`\n]+)`")


class CodeError(Exception):
    pass


def normalized(instruction):
    """An instruction as llvm-objdump prints it, in the form the documents quote."""
    target = _RIP_TARGET.search(instruction)
    text = instruction.split("#", 1)[0]
    if target:
        text = re.sub(r"-?(0x)?[0-9a-f]+\(%rip\)", f"{target.group(1)}(%rip)", text)
    return " ".join(text.replace(",", ", ").split()).replace(" ,", ",")


def function_code(objdump, image, function):
    """The function's instructions in the image, normalized."""
    try:
        listing = llvm_tools.disassemble(objdump, image, function)
    except llvm_tools.ToolError as error:
        raise CodeError(f"cannot disassemble {image}: {error}") from error
    code, inside = [], False
    for line in listing.splitlines():
        if line.rstrip().endswith(f"<{function}>:"):
            inside = True
            continue
        if inside:
            if not line.strip():
                break
            match = _LINE.match(line)
            if match and match.group(1):
                code.append(normalized(match.group(1)))
    if not code:
        raise CodeError(f"no function {function} in {image}")
    return code


def ends_lines(block_lines, code):
    """True when consecutive lines of the block end with the instructions, in order."""
    lines = [" ".join(line.split()) for line in block_lines]
    for start in range(len(lines) - len(code) + 1):
        if all(lines[start + i].endswith(instruction) for i, instruction in enumerate(code)):
            return True
    return False


def check_document(objdump, images, document):
    """The problems of one document's quoted code."""
    problems = []
    try:
        blocks = [block for block in marked_blocks(document) if block.kind == KIND]
    except MarkError as error:
        return [str(error)]
    figured = set()
    for block in blocks:
        where = f"{document}:{block.line_number - 1}"
        function, separator, image = block.argument.partition(" in ")
        if not separator or not function.strip() or not image.strip():
            problems.append(f"{where}: the mark must read '{KIND}: <function> in <image>'")
            continue
        code = function_code(objdump, os.path.join(images, image.strip()), function.strip())
        figured.update(code)
        if not ends_lines(block.lines, code):
            problems.append(f"{where}: the figure does not show {function.strip()} as built in {image.strip()}:\n"
                            + "\n".join(f"    {instruction}" for instruction in code))
    with open(document, encoding="utf-8") as text:
        for number, line in enumerate(text.read().splitlines(), start=1):
            for span in _CODE_SPAN.findall(line):
                quoted = " ".join(span.split())
                if _MEMORY_INSTRUCTION.match(quoted) and quoted not in figured:
                    if figured:
                        problems.append(f"{document}:{number}: `{quoted}` is no instruction of the code "
                                        f"this document figures ({'; '.join(sorted(figured))})")
                    else:
                        problems.append(f"{document}:{number}: `{quoted}` is quoted without a '{KIND}' "
                                        "figure that checks it against an image")
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", default="llvm-objdump")
    parser.add_argument("--images", required=True, help="the build's image folder (build/images)")
    parser.add_argument("root")
    parser.add_argument("documents", nargs="*")
    args = parser.parse_args(argv)
    documents = args.documents or repository_documents(args.root)
    problems = []
    try:
        for document in documents:
            problems += check_document(args.objdump, args.images, document)
    except CodeError as error:
        print(f"ERROR: {error}", file=sys.stderr)
        return 2
    return verdict(problems, f"the quoted code of {len(documents)} documents is the built images'")


if __name__ == "__main__":
    sys.exit(main())
