#!/usr/bin/env python3
"""scripts/report's figures and the interrupt handler check, on canned tool output."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
sys.path.insert(0, os.path.join(ROOT, "Tests", "ImageChecks"))
import interrupt_handler  # noqa: E402
import report  # noqa: E402

READOBJ = """
Sections [
  Section {
    Number: 1
    Name: .text (2E 74 65 78 74 00 00 00)
    VirtualSize: 0xE060
    VirtualAddress: 0x1000
    RawDataSize: 57856
  }
  Section {
    Number: 2
    Name: .reloc (2E 72 65 6C 6F 63 00 00)
    VirtualSize: 0x58
    VirtualAddress: 0x12000
    RawDataSize: 512
  }
]
"""


def listing(*instructions, symbol="Print9InterruptHandler"):
    """llvm-objdump -d --no-show-raw-insn output with one function of these instructions."""
    lines = ["", "Quellan.efi:\tfile format coff-x86-64", "", "Disassembly of section .text:", "",
             f"0000000140001320 <{symbol}>:"]
    lines += [f"{0x140001320 + 4 * i:x}:     \t{text}" for i, text in enumerate(instructions)]
    return "\n".join(lines) + "\n"


def benchmark(**cases):
    """Benchmark JSON with median runs: case name -> (kit ns, host ns or None)."""
    runs = []
    for name, (kit, host) in cases.items():
        runs.append({"run_name": f"{name}/Kit", "aggregate_name": "median", "cpu_time": kit, "time_unit": "ns"})
        runs.append({"run_name": f"{name}/Kit", "aggregate_name": "mean", "cpu_time": 1.0, "time_unit": "ns"})
        if host is not None:
            runs.append({"run_name": f"{name}/Host", "aggregate_name": "median", "cpu_time": host / 1e3,
                         "time_unit": "us"})
    return {"benchmarks": runs}


class InterruptHandlerCheck(unittest.TestCase):
    CASES = [
        ("addq $1 on memory", ["movq\t64833(%rip), %rax", "addq\t$1, 8(%rax)", "retq", "int3"], True),
        ("incq rip-relative", ["incq\t4096(%rip)", "retq"], True),
        ("locked addq $0x1", ["movq\t8(%rip), %rax", "lock\t\taddq\t$0x1, 8(%rax)", "retq"], True),
        ("jump inside the handler", ["addq\t$1, 8(%rax)", "jmp\t0x140001328 <Print9InterruptHandler+0x8>",
                                     "retq"], True),
        ("32-bit increment", ["movq\t64833(%rip), %rax", "addl\t$1, 8(%rax)", "retq"], False),
        ("increment in a register", ["movq\t8(%rax), %rcx", "addq\t$1, %rcx", "movq\t%rcx, 8(%rax)", "retq"], False),
        ("two increments", ["addq\t$1, 8(%rax)", "incq\t8(%rax)", "retq"], False),
        ("a call", ["addq\t$1, 8(%rax)", "callq\t0x1400018c0 <UnicodeSPrint>", "retq"], False),
        ("a tail call", ["addq\t$1, 8(%rax)", "jmp\t0x1400018c0 <UnicodeSPrint>"], False),
        ("an indirect tail call", ["addq\t$1, 8(%rax)", "jmpq\t*%rax"], False),
    ]

    def test_cases(self):
        for name, code, good in self.CASES:
            with self.subTest(name):
                ok, message = interrupt_handler.check(listing(*code))
                self.assertEqual(ok, good, message)

    def test_missing_handler_fails(self):
        ok, message = interrupt_handler.check(listing("addq\t$1, 8(%rax)", "retq", symbol="Print9ShowCounter"))
        self.assertFalse(ok)
        self.assertIn("no Print9InterruptHandler", message)

    def test_only_the_handlers_lines_count(self):
        text = listing("addq\t$1, 8(%rax)", "retq") + "\n" + listing("callq\t0x1 <Other>", symbol="Other")
        self.assertEqual(interrupt_handler.check(text), (True, "one in-place 64-bit increment, no call"))


class Classification(unittest.TestCase):
    CASES = [
        ("Ascii/Int32 %d", "integer"),
        ("Unicode/Unsigned64 %lu", "integer"),
        ("Ascii/Hex32 %x", "integer"),
        ("Unicode/Narrow string 200", "string"),
        ("Ascii/Text 200", "string"),
        ("Ascii/Mixed line", "mixed"),
        # Names the benchmark may add: by the rule, or unclassified.
        ("Ascii/Int8 %hhd", "integer"),
        ("Unicode/Padded %-8X", "integer"),
        ("Ascii/Padded string 64", "string"),
        ("Unicode/Long text 4096", "string"),
        ("Ascii/String and %d", "unclassified"),
        ("Ascii/Guid %g", "unclassified"),
        ("Unicode/Status %r", "unclassified"),
    ]

    def test_cases(self):
        for case, kind in self.CASES:
            with self.subTest(case):
                self.assertEqual(report.classify(case), kind)


class Figures(unittest.TestCase):
    def test_sections(self):
        self.assertEqual(report.parse_sections(READOBJ), [(".text", 0xE060, 57856), (".reloc", 0x58, 512)])

    def test_size_targets(self):
        for name, size, missed in [("Quellan", 16384, False), ("Quellan", 16385, True), ("Vornak", 12288, False),
                                   ("Vornak", 12289, True), ("Borvik", 8193, True), ("Print9Hostile", 99999, False)]:
            with self.subTest(f"{name} {size}"):
                line, miss = report.size_line(name, size, 1)
                self.assertEqual(miss is not None, missed, line)
                self.assertIn("MISSED" if missed else ("met" if name in report.SIZE_TARGETS else "test-only"), line)

    def test_ratio_targets(self):
        rows = report.benchmark_rows(report.medians(benchmark(**{
            "Ascii/Int32 %d": (100.0, 199.0),  # 1.99: missed
            "Unicode/Hex32 %x": (50.0, 100.0),  # 2.00: met
            "Ascii/String 200": (80.0, 80.0),  # 1.00: met
            "Unicode/String 200": (100.0, 99.0),  # 0.99: missed
            "Ascii/Mixed line": (100.0, 10.0),  # no target
            "Ascii/Guid %g": (100.0, 10.0),  # unclassified: no target
            "Ascii/Kit only": (10.0, None),  # no host run: no row
        })))
        verdicts = {row[0]: row[7] for row in rows}
        self.assertEqual(verdicts, {"Ascii/Int32 %d": False, "Unicode/Hex32 %x": True, "Ascii/String 200": True,
                                    "Unicode/String 200": False, "Ascii/Mixed line": None, "Ascii/Guid %g": None})
        missed = report.missed_ratios(rows)
        self.assertEqual([m.split(":")[0] for m in missed], ["Ascii/Int32 %d", "Unicode/String 200"])
        self.assertIn("1.99", missed[0])

    def test_table_columns_line_up_with_long_case_names(self):
        rows = report.benchmark_rows(report.medians(benchmark(**{
            "Ascii/Int32 %d": (49.6, 114.6),
            "Unicode/Narrow string 200": (112.4, 714.9),
            "Unicode/A much longer case name than any today": (1.0, 2.0),
        })))
        lines = report.benchmark_table(rows)
        self.assertEqual(len(lines), 4)
        # Every column starts where the header's does: the case column is as
        # wide as the longest name.
        header = lines[0]
        for line in lines[1:]:
            case = next(row[0] for row in rows if line.startswith(row[0]))
            self.assertEqual(line[len(case)], " ", line)
            self.assertEqual(line.index("snprintf" if case.startswith("Ascii/") else "swprintf"),
                             header.index("host function"), line)
            self.assertEqual(line.index("x  "), header.index("Host/Kit") + len("Host/Kit") - 1, line)


if __name__ == "__main__":
    unittest.main(verbosity=2)
