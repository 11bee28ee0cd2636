#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The general-registers image check (general_registers.py) on canned
llvm-objdump lines: what it counts as SSE, MMX, AVX or x87, and where it says
a finding is."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "Rig", "ImageReaders"))
import general_registers  # noqa: E402

BASE = 0x140000000


class Rules(unittest.TestCase):
    # (instruction as llvm-objdump -d --no-show-raw-insn prints it, why it is
    # refused or None)
    CASES = [
        # SSE, AVX and AVX-512 registers, in any operand.
        ("movdqa\t%xmm6, 208(%rsp)", "register %xmm6"),
        ("movd\t%xmm0, %eax", "register %xmm0"),
        ("cvtsi2sd\t%rax, %xmm15", "register %xmm15"),
        ("vmovdqu\t%ymm0, (%rax)", "register %ymm0"),
        ("vmovdqu64\t(%rax), %zmm31", "register %zmm31"),
        ("kmovw\t%k1, %eax", "register %k1"),
        # MMX registers.
        ("movq\t%mm0, %rax", "register %mm0"),
        ("paddb\t%mm7, %mm1", "register %mm7"),
        # MXCSR and the saved forms of that state.
        ("stmxcsr\t80(%rcx)", "MXCSR"),
        ("ldmxcsr\t80(%rcx)", "MXCSR"),
        ("vstmxcsr\t(%rsp)", "MXCSR"),
        ("vldmxcsr\t(%rsp)", "MXCSR"),
        ("fxsave\t(%rax)", "saves or restores the x87/SSE state"),
        ("fxrstor64\t(%rax)", "saves or restores the x87/SSE state"),
        ("xsave\t(%rax)", "saves or restores the x87/SSE state"),
        ("xsaveopt64\t(%rax)", "saves or restores the x87/SSE state"),
        ("xrstors\t(%rax)", "saves or restores the x87/SSE state"),
        ("emms", "MMX state"),
        ("vzeroupper", "AVX state"),
        # x87: control and status words, environment, and any other f... opcode.
        ("fnstcw\t84(%rcx)", "x87 instruction"),
        ("fldcw\t(%rsp)", "x87 instruction"),
        ("fnstsw\t%ax", "x87 instruction"),
        ("fnstenv\t(%rax)", "x87 instruction"),
        ("fldenv\t(%rax)", "x87 instruction"),
        ("fninit", "x87 instruction"),
        ("fnclex", "x87 instruction"),
        ("wait", "x87 instruction"),
        ("fstpt\t16(%rsp)", "x87 instruction"),
        ("fxch\t%st(1)", "x87 instruction"),
        ("fildll\t(%rax)", "x87 instruction"),
        ("data16\t\tfnstcw\t(%rax)", "x87 instruction"),
        # A register of the x87 stack outside an f... mnemonic is still x87.
        ("movq\t%st(2), %rax", "register %st(2)"),
        # General registers only: not refused.
        ("movq\t16477(%rip), %rax", None),
        ("lock\t\taddq\t$0x1, 8(%rax)", None),
        ("rep\t\tstosb\t%al, %es:(%rdi)", None),
        ("movq\t%fs:0, %rax", None),
        ("movb\t%spl, (%rax)", None),
        ("cmovnel\t%edx, %eax", None),
        ("mfence", None),
        ("pause", None),
        # What the disassembler adds (a target's symbol, a comment) is not an operand.
        ("movq\t11942(%rip), %rax  # 0x140004000 <__xmm@00000000000007c00000000039747270>", None),
        ("callq\t0x140002a40 <fsave%mm0>", None),
    ]

    def test_cases(self):
        for text, why in self.CASES:
            with self.subTest(text):
                self.assertEqual(general_registers.offending(text), why)


def listing(*lines):
    return "\n".join(["", "X.efi:\tfile format coff-x86-64", "", "Disassembly of section .text:", ""] +
                     list(lines)) + "\n"


class Findings(unittest.TestCase):
    def test_offset_from_the_image_base_and_the_twins_function(self):
        twin = listing("0000000140001000 <Print9ShowCounter>:",
                       "140001000:     \tsubq\t$40, %rsp",
                       "",
                       "0000000140001034 <Print>:",
                       "140001034:     \tpushq\t%rbx",
                       "140001047:     \tmovdqa\t%xmm6, 208(%rsp)",
                       "14000104f:     \tfnstcw\t(%rsp)")
        self.assertEqual(general_registers.findings(twin, BASE), [
            (0x1047, "Print+0x13", "movdqa %xmm6, 208(%rsp)", "register %xmm6"),
            (0x104f, "Print+0x1b", "fnstcw (%rsp)", "x87 instruction"),
        ])

    def test_a_shipped_image_has_only_its_sections_label(self):
        shipped = listing("0000000140001000 <.text>:",
                          "140001000:     \tsubq\t$40, %rsp",
                          "140001047:     \tmovdqa\t%xmm6, 208(%rsp)")
        self.assertEqual(general_registers.findings(shipped, BASE),
                         [(0x1047, None, "movdqa %xmm6, 208(%rsp)", "register %xmm6")])

    def test_general_registers_only_gives_nothing(self):
        clean = listing("0000000140001000 <.text>:",
                        "140001000:     \tsubq\t$40, %rsp",
                        "140001004:     \tmovq\t16477(%rip), %rax       # 0x140005068",
                        "14000100b:     \tretq")
        self.assertEqual(general_registers.findings(clean, BASE), [])


if __name__ == "__main__":
    unittest.main()
