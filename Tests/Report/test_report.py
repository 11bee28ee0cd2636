#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""scripts/report's figures, targets and ceilings, the print library's size and the
interrupt handler check, on canned tool output."""

import os
import re
import unittest

from Rig.ImageReaders import interrupt_handler
from scripts.lib import report

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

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


def readobj(*sections):
    """llvm-readobj --sections output of sections given as (name, virtual size, raw size)."""
    text = "\nSections [\n"
    for number, (name, virtual, raw) in enumerate(sections, 1):
        text += (f"  Section {{\n    Number: {number}\n    Name: {name} (2E 00)\n    VirtualSize: 0x{virtual:X}\n"
                 f"    VirtualAddress: 0x{0x1000 * number:X}\n    RawDataSize: {raw}\n  }}\n")
    return text + "]\n"


def nm(*names):
    """llvm-nm --defined-only output of an image that defines these routines, besides
    symbols of its own (local code, read-only data, a mangled C++ name)."""
    lines = ["140001000 T _ModuleEntryPoint", "140001075 t DebugAssert",
             "1400044a5 r ??_C@_0CG@JMBGDAHO@Kit?1Library?1BasePrintLib?1PrintLi@",
             "1400020eb t ?StoreGrouped@PrintEngine@@YAXPEAD_K@Z"]
    lines += [f"{0x140002000 + 16 * i:x} T {name}" for i, name in enumerate(names)]
    return "\n".join(lines) + "\n"


def listing(*instructions, symbol="Print9InterruptHandler"):
    """llvm-objdump -d --no-show-raw-insn output with one function of these instructions."""
    lines = ["", "Quellan.efi:\tfile format coff-x86-64", "", "Disassembly of section .text:", "",
             f"0000000140001320 <{symbol}>:"]
    lines += [f"{0x140001320 + 4 * i:x}:     \t{text}" for i, text in enumerate(instructions)]
    return "\n".join(lines) + "\n"


def benchmark(**cases):
    """Benchmark JSON with median runs: case name -> (kit ns, host ns or None, label),
    the label as the benchmark sets it on each run of the case (None: no label)."""
    runs = []
    for name, (kit, host, label) in cases.items():
        tag = {} if label is None else {"label": label}
        runs.append({"run_name": f"{name}/Kit", "aggregate_name": "median", "cpu_time": kit, "time_unit": "ns",
                     **tag})
        runs.append({"run_name": f"{name}/Kit", "aggregate_name": "mean", "cpu_time": 1.0, "time_unit": "ns",
                     **tag})
        if host is not None:
            runs.append({"run_name": f"{name}/Host", "aggregate_name": "median", "cpu_time": host / 1e3,
                         "time_unit": "us", **tag})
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
    # The kind is the label the benchmark gives a case's runs, whatever the
    # case's name says; a label the report does not know, or none, leaves the
    # case unclassified.
    CASES = [
        ("integer", "integer"),
        ("string", "string"),
        ("mixed", "mixed"),
        ("", "unclassified"),
        ("Integer", "unclassified"),
        ("float", "unclassified"),
    ]

    def test_labels(self):
        for label, kind in self.CASES:
            with self.subTest(label):
                self.assertEqual(report.kind_of(label), kind)

    def test_the_label_gives_the_kind_and_the_name_the_ceiling(self):
        rows = report.benchmark_rows(report.medians(benchmark(**{
            "Ascii/Int32 %d": (20.0, 5.0, "string"),
            "Ascii/Mixed line": (20.0, 5.0, None),
        })))
        self.assertEqual({row.case: (row.kind, row.ceiling) for row in rows},
                         {"Ascii/Int32 %d": ("string", 43.7), "Ascii/Mixed line": ("unclassified", None)})


class Figures(unittest.TestCase):
    def test_sections(self):
        self.assertEqual(report.parse_sections(READOBJ), [(".text", 0xE060, 57856), (".reloc", 0x58, 512)])

    def test_size_targets(self):
        for name, size, missed in [("Quellan", 7168, False), ("Quellan", 7169, True), ("Vornak", 7168, False),
                                   ("Vornak", 7169, True), ("Borvik", 5120, False), ("Borvik", 5121, True),
                                   ("Print9Hostile", 99999, False), ("PrintLibAll", 99999, False)]:
            with self.subTest(f"{name} {size}"):
                line, miss = report.size_line(name, size, 1)
                self.assertEqual(miss is not None, missed, line)
                self.assertIn("MISSED" if missed else ("met" if name in report.SIZE_TARGETS else "test-only"), line)

    # The peers' figures per case, at -Oz on the reference machine, as given
    # with the targets: EDK II's print library on every case but the mixed
    # lines, systemd-boot's printf on the Unicode cases and the Unicode mixed
    # line.
    EDK2 = {
        "Ascii/Int32 %d": 43.7, "Ascii/Int64 %ld": 54.6, "Ascii/Hex32 %x": 42.5, "Ascii/Unsigned64 %lu": 72.2,
        "Ascii/String 200": 445, "Ascii/Wide string 200": 446, "Ascii/Text 200": 1369,
        "Unicode/Int32 %d": 49.7, "Unicode/Int64 %ld": 57.5, "Unicode/Hex32 %x": 45.4,
        "Unicode/Unsigned64 %lu": 78.9, "Unicode/String 200": 453, "Unicode/Narrow string 200": 458,
        "Unicode/Text 200": 1342,
    }
    SYSTEMD_BOOT = {
        "Unicode/Int32 %d": 32.1, "Unicode/Int64 %ld": 34.3, "Unicode/Hex32 %x": 31.3,
        "Unicode/Unsigned64 %lu": 45.1, "Unicode/String 200": 103.9, "Unicode/Narrow string 200": 214.2,
        "Unicode/Text 200": 226.2, "Unicode/Mixed line": 93.8,
    }

    def test_the_peers_figures_are_the_given_ones(self):
        self.assertEqual(report.PEER_TIMES_NS, {"EDK II": self.EDK2, "systemd-boot": self.SYSTEMD_BOOT})

    def test_each_case_has_the_lowest_peer_time_as_its_ceiling(self):
        # Every ASCII case keeps EDK II's figure; every Unicode case, and the
        # Unicode mixed line, which only systemd-boot measured, gets
        # systemd-boot's, the lower one; the ASCII mixed line has none.
        expected = {case: (ns, "EDK II") for case, ns in self.EDK2.items() if case.startswith("Ascii/")}
        expected.update({case: (ns, "systemd-boot") for case, ns in self.SYSTEMD_BOOT.items()})
        self.assertEqual(report.KIT_CEILINGS, expected)
        self.assertNotIn("Ascii/Mixed line", report.KIT_CEILINGS)

    def test_lowest_peer_time(self):
        CASES = [
            ("the lower one wins, whichever peer comes first",
             {"A": {"x": 2.0}, "B": {"x": 1.0}}, {"x": (1.0, "B")}),
            ("the lower one wins, first peer", {"A": {"x": 1.0}, "B": {"x": 2.0}}, {"x": (1.0, "A")}),
            ("a tie goes to the first peer listed", {"A": {"x": 1.0}, "B": {"x": 1.0}}, {"x": (1.0, "A")}),
            ("a case one peer measured has that peer's figure",
             {"A": {"x": 5.0}, "B": {"y": 7.0}}, {"x": (5.0, "A"), "y": (7.0, "B")}),
            ("no peer, no ceiling", {}, {}),
        ]
        for name, peers, ceilings in CASES:
            with self.subTest(name):
                self.assertEqual(report.lowest_peer_times(peers), ceilings)

    def test_kit_time_ceilings_per_case(self):
        # The kit's own time per call against the ceiling of its own case,
        # whatever the host does: glibc far faster is no miss.
        ceilings = {"Ascii/Int32 %d": (43.7, "EDK II"), "Unicode/Int64 %ld": (34.3, "systemd-boot"),
                    "Ascii/Text 200": (1369.0, "EDK II"), "Unicode/Narrow string 200": (214.2, "systemd-boot"),
                    "Unicode/Mixed line": (93.8, "systemd-boot")}
        rows = report.benchmark_rows(report.medians(benchmark(**{
            "Ascii/Int32 %d": (43.7, 1.0, "integer"),  # at the ceiling: met
            "Unicode/Int64 %ld": (34.4, 1000.0, "integer"),  # over: missed
            "Unicode/Narrow string 200": (214.2, 1.0, "string"),  # at the ceiling: met
            "Ascii/Text 200": (1369.5, 9000.0, "string"),  # over: missed
            "Ascii/Mixed line": (5000.0, 10.0, "mixed"),  # no ceiling
            "Unicode/Mixed line": (93.9, 10.0, "mixed"),  # a mixed line with a ceiling: missed
            "Ascii/Kit only": (10.0, None, "integer"),  # no host run: no row
        })), ceilings)
        self.assertEqual({row.case: (row.ceiling, row.peer, row.under_ceiling) for row in rows},
                         {"Ascii/Int32 %d": (43.7, "EDK II", True),
                          "Unicode/Int64 %ld": (34.3, "systemd-boot", False),
                          "Unicode/Narrow string 200": (214.2, "systemd-boot", True),
                          "Ascii/Text 200": (1369.0, "EDK II", False), "Ascii/Mixed line": (None, None, None),
                          "Unicode/Mixed line": (93.8, "systemd-boot", False)})
        missed = report.missed_ceilings(rows, ceilings, build="general registers")
        self.assertEqual([m.split(":")[0] for m in missed],
                         ["Ascii/Text 200 (general registers)", "Unicode/Int64 %ld (general registers)",
                          "Unicode/Mixed line (general registers)"])
        self.assertIn("kit 34.4 ns, ceiling <= 34.3 ns (systemd-boot at -Oz on this case)", missed[1])
        self.assertIn("ceiling <= 1369 ns (EDK II at -Oz on this case)", missed[0])
        # The ceiling is printed beside each case with the peer that sets it,
        # the verdict with it; the host's ratio is there for information.
        lines = {line.split("  ")[0]: line for line in report.benchmark_table(rows)[1:]}
        self.assertTrue(lines["Ascii/Int32 %d"].endswith("0.02x  kit <= 43.7 ns (EDK II): met"),
                        lines["Ascii/Int32 %d"])
        self.assertTrue(lines["Ascii/Text 200"].endswith("kit <= 1369 ns (EDK II): MISSED"), lines["Ascii/Text 200"])
        self.assertTrue(lines["Unicode/Int64 %ld"].endswith("kit <= 34.3 ns (systemd-boot): MISSED"),
                        lines["Unicode/Int64 %ld"])
        self.assertTrue(lines["Ascii/Mixed line"].endswith("none (mixed)"), lines["Ascii/Mixed line"])

    def test_a_ceiling_whose_case_was_not_measured_is_missed(self):
        ceilings = {"Ascii/Int32 %d": (43.7, "EDK II"), "Unicode/Text 200": (226.2, "systemd-boot")}
        rows = report.benchmark_rows(report.medians(benchmark(**{"Ascii/Int32 %d": (20.0, 40.0, "integer")})),
                                     ceilings)
        self.assertEqual(report.missed_ceilings(rows, ceilings),
                         ["Unicode/Text 200: not measured (the benchmark ran no such case), ceiling <= 226.2 ns"])

    # The kit's times after the word copies (docs/report.md, the host build
    # pinned to one core): the normal state is all met, and only the ASCII
    # mixed line has no ceiling.
    OURS = {
        "Ascii/Int32 %d": 22.3, "Ascii/Int64 %ld": 25.3, "Ascii/Hex32 %x": 17.9, "Ascii/Unsigned64 %lu": 30.9,
        "Ascii/Mixed line": 84.6, "Ascii/String 200": 43.8, "Ascii/Wide string 200": 73.3,
        "Ascii/Text 200": 122.1, "Unicode/Int32 %d": 23.1, "Unicode/Int64 %ld": 27.1, "Unicode/Hex32 %x": 18.8,
        "Unicode/Unsigned64 %lu": 32.6, "Unicode/Mixed line": 88.2, "Unicode/String 200": 59.1,
        "Unicode/Narrow string 200": 65.0, "Unicode/Text 200": 146.6
    }

    def test_our_figures_of_the_reference_run_meet_every_ceiling(self):
        rows = report.benchmark_rows(report.medians(benchmark(**{
            case: (ns, 100.0, "mixed" if "Mixed" in case else "integer") for case, ns in self.OURS.items()})))
        self.assertEqual(report.missed_ceilings(rows), [])
        self.assertEqual([row.case for row in rows if row.ceiling is None], ["Ascii/Mixed line"])

    def test_table_columns_line_up_with_long_case_names(self):
        rows = report.benchmark_rows(report.medians(benchmark(**{
            "Ascii/Int32 %d": (49.6, 114.6, "integer"),
            "Unicode/Narrow string 200": (112.4, 714.9, "string"),
            "Unicode/A much longer case name than any today": (1.0, 2.0, None),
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
            row = next(row for row in rows if row.case == case)
            self.assertTrue(line[header.index("ceiling"):].startswith("kit <= " if row.ceiling else "none ("), line)


class LibrarySize(unittest.TestCase):
    ALL = report.PRINT_ROUTINES
    KEPT = readobj((".text", 0x26F4, 9984), (".rdata", 0x6F4, 1792), (".data", 0x18, 0))
    WITHOUT = readobj((".text", 0x205, 544), (".rdata", 0xC4, 224), (".data", 0x18, 0))

    def figure(self, kept=KEPT, without=WITHOUT, kept_routines=ALL, without_routines=()):
        return report.library_size(report.parse_sections(kept), report.parse_sections(without),
                                   report.defined_symbols(nm(*kept_routines)),
                                   report.defined_symbols(nm(*without_routines)))

    def test_the_twelve_routines_are_the_headers(self):
        with open(os.path.join(ROOT, "Kit", "Include", "Library", "PrintLib.h")) as f:
            declared = re.findall(r"^UINTN EFIAPI (\w+)\(", f.read(), re.M)
        self.assertEqual(len(declared), 12)
        self.assertEqual(sorted(report.PRINT_ROUTINES), sorted(declared))

    def test_symbols(self):
        symbols = report.defined_symbols(nm("AsciiSPrint"))
        self.assertEqual(symbols, {"_ModuleEntryPoint", "DebugAssert", "AsciiSPrint",
                                   "??_C@_0CG@JMBGDAHO@Kit?1Library?1BasePrintLib?1PrintLi@",
                                   "?StoreGrouped@PrintEngine@@YAXPEAD_K@Z"})

    def test_figure(self):
        # Code and read-only data by virtual size, nothing else: .text 9972 -
        # 517, .rdata 1780 - 196; a section of one image alone counts whole.
        CASES = [
            ("code and read-only data", self.KEPT, self.WITHOUT, 9455 + 1584),
            ("not .data nor .reloc", readobj((".text", 100, 0), (".rdata", 10, 0), (".data", 999, 0),
                                             (".reloc", 77, 32)),
             readobj((".text", 60, 0), (".rdata", 4, 0), (".data", 1, 0)), 46),
            ("read-only data in one image only", readobj((".text", 100, 0), (".rdata", 10, 0)),
             readobj((".text", 60, 0)), 50),
        ]
        for name, kept, without, total in CASES:
            with self.subTest(name):
                lines, miss = self.figure(kept, without)
                self.assertIn(f"Print library: {total} bytes of code and read-only data", lines[-1])
                self.assertEqual(miss is None, total <= 5120, lines[-1])

    def test_target(self):
        for total, missed in [(5120, False), (5121, True)]:
            with self.subTest(total):
                lines, miss = self.figure(readobj((".text", 1000 + total - 100, 0), (".rdata", 300, 0)),
                                          readobj((".text", 1000, 0), (".rdata", 200, 0)))
                self.assertTrue(lines[-1].endswith("target <= 5120: " + ("MISSED" if missed else "met")), lines[-1])
                self.assertEqual(miss is not None, missed, lines[-1])
                if missed:
                    self.assertIn("5121 bytes", miss)

    def test_section_table(self):
        lines, _ = self.figure()
        rows = {line.split()[0]: line.split()[1:] for line in lines[1:] if line.strip()[:1] == "."}
        self.assertEqual(rows, {".text": ["9972", "517", "9455"], ".rdata": ["1780", "196", "1584"],
                                ".data": ["24", "24", "0"]})

    def test_not_measured_unless_the_images_are_what_they_must_be(self):
        CASES = [
            ("a routine not kept", self.ALL[:-1], (), "PrintLibAll.efi lacks AsciiSPrintUnicodeFormat"),
            ("none kept", (), (), "PrintLibAll.efi lacks " + ", ".join(self.ALL)),
            ("a routine in the image without them", self.ALL, ("UnicodeSPrint",),
             "PrintLibNone.efi has UnicodeSPrint"),
            ("both", self.ALL[1:], ("AsciiBSPrint",),
             "PrintLibAll.efi lacks UnicodeVSPrint; PrintLibNone.efi has AsciiBSPrint"),
        ]
        for name, kept, without, problem in CASES:
            with self.subTest(name):
                lines, miss = self.figure(kept_routines=kept, without_routines=without)
                self.assertEqual(lines[-1], "Print library: not measured: " + problem)
                self.assertEqual(miss, "print library not measured: " + problem)


if __name__ == "__main__":
    unittest.main(verbosity=2)
