# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The one runner of LLVM's readers (llvm-objdump, llvm-dwarfdump) for the
image checks: what the PE reader (pe_image) does not decode itself, the
instructions and the DWARF of a debug twin, comes from them, as text."""

import subprocess


class ToolError(RuntimeError):
    """The tool could not be run, or failed."""


def run(tool, *arguments):
    """The standard output of `tool arguments...`; ToolError, with what the
    tool said, if it cannot be started or exits with a failure."""
    try:
        done = subprocess.run([tool, *arguments], capture_output=True, text=True)
    except OSError as error:
        raise ToolError(f"cannot run {tool}: {error.strerror or error}") from None
    if done.returncode != 0:
        raise ToolError(f"'{tool} {' '.join(arguments)}' failed: {done.stderr.strip()}")
    return done.stdout


def disassemble(objdump, path, symbol=None):
    """llvm-objdump's listing of the image's code, without raw bytes: every
    code section, or only the function `symbol` (which needs the twin's symbols)."""
    selection = [f"--disassemble-symbols={symbol}"] if symbol else []
    return run(objdump, "-d", "--no-show-raw-insn", *selection, path)


def debug_info(dwarfdump, path):
    """llvm-dwarfdump's listing of a debug twin's .debug_info."""
    return run(dwarfdump, "--debug-info", path)
