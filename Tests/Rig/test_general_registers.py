#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The general-registers image check (Kit/Tools/general_registers.py) on canned
llvm-objdump and llvm-dwarfdump lines: what it counts as SSE, MMX, AVX or x87,
where it says a finding is, and which bytes it reads as instructions."""

import unittest

from Tools import general_registers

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


# llvm-dwarfdump --debug-info of a twin: a C++ unit with two functions (the
# second's jump table lies after its DW_AT_high_pc), a function the linker
# removed (left at address 0), and an assembly unit that describes no function.
DWARF = """
.debug_info contents:
0x00000000: Compile Unit: length = 0x0000009c, format = DWARF32, version = 0x0004

0x0000000b: DW_TAG_compile_unit
              DW_AT_low_pc\t(0x0000000000000000)
              DW_AT_ranges\t(0x00000000
                 [0x0000000140001000, 0x0000000140001010)
                 [0x0000000140001010, 0x0000000140001060))
              DW_AT_name\t("Print.cpp")

0x0000002a:   DW_TAG_subprogram
                DW_AT_low_pc\t(0x0000000140001000)
                DW_AT_high_pc\t(0x0000000140001010)
                DW_AT_name\t("Say")

0x00000040:   DW_TAG_subprogram
                DW_AT_low_pc\t(0x0000000140001010)
                DW_AT_high_pc\t(0x0000000140001040)
                DW_AT_name\t("Format")

0x00000050:   DW_TAG_subprogram
                DW_AT_name\t("Inlined")
                DW_AT_inline\t(DW_INL_inlined)

0x00000058:   DW_TAG_subprogram
                DW_AT_low_pc\t(0x0000000000000000)
                DW_AT_high_pc\t(0x0000000000000020)
                DW_AT_name\t("Removed")

0x00000070:   NULL
0x000000a0: Compile Unit: length = 0x00000040, format = DWARF32, version = 0x0004

0x000000ab: DW_TAG_compile_unit
              DW_AT_low_pc\t(0x0000000140001060)
              DW_AT_high_pc\t(0x0000000140001070)
              DW_AT_name\t("SetJump.S")

0x000000c0:   DW_TAG_label
                DW_AT_name\t("KitSetJump")
                DW_AT_low_pc\t(0x0000000140001060)

0x000000d0:   NULL
"""
RANGES = [(0x140001000, 0x140001040), (0x140001060, 0x140001070)]


class Instructions(unittest.TestCase):
    def test_ranges_are_the_functions_or_an_assembly_units_own(self):
        self.assertEqual(general_registers.code_ranges(DWARF, BASE, BASE + 0x5000), RANGES)

    def test_a_high_pc_given_as_an_offset(self):
        dwarf = DWARF.replace("DW_AT_high_pc\t(0x0000000140001010)", "DW_AT_high_pc\t(0x00000010)")
        self.assertEqual(general_registers.code_ranges(dwarf, BASE, BASE + 0x5000), RANGES)

    def test_data_after_a_function_is_not_read(self):
        # Format's jump table (0x140001040-0x14000105f) decodes as fdivr and
        # fadd; inside a function, the same instruction is a finding.
        twin = listing("0000000140001000 <Say>:",
                       "140001000:     \tsubq\t$40, %rsp",
                       "",
                       "0000000140001010 <Format>:",
                       "140001010:     \tpushq\t%rbx",
                       "14000103c:     \tfdivr\t%st(1), %st",
                       "14000103e:     \tretq",
                       "140001040:     \tfdivr\t%st(1), %st",
                       "140001042:     \tfaddl\t(%rax)",
                       "140001044:     \tmovdqa\t%xmm6, 208(%rsp)",
                       "",
                       "0000000140001060 <KitSetJump>:",
                       "140001060:     \tmovq\t%rbx, (%rcx)",
                       "140001068:     \tfnstcw\t(%rcx)")
        self.assertEqual(general_registers.findings(twin, BASE, RANGES), [
            (0x103c, "Format+0x2c", "fdivr %st(1), %st", "x87 instruction"),
            (0x1068, "KitSetJump+0x8", "fnstcw (%rcx)", "x87 instruction"),
        ])

    def test_a_symbol_the_debug_information_does_not_describe_is_a_finding(self):
        twin = listing("0000000140001000 <Say>:",
                       "140001000:     \tsubq\t$40, %rsp",
                       "",
                       "0000000140001050 <NoDebugInfo>:",
                       "140001050:     \tfninit")
        self.assertEqual(general_registers.findings(twin, BASE, RANGES),
                         [(0x1050, "NoDebugInfo", "<NoDebugInfo>", general_registers.UNDESCRIBED)])


if __name__ == "__main__":
    unittest.main()
