#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The image checks on images made here: a small module compiled with clang and
linked with lld-link as the firmware build links, then relinked with the flag
that breaks one rule, or patched in a copy. Each check must pass the good image
and name the fault of each broken one.

    test_image_checks.py --clang C --lld-link L --objdump O --dwarfdump D
                         [unittest arguments, e.g. a class]

  HeaderPromises    Kit/Tools/check_image.py: section alignment, W^X sections,
                    only code executable, NX_COMPAT, the entry point in code;
  BaseRelocations   Tests/ImageChecks/check_base_relocations.py (the rules of
                    Kit/Tools/check_image.py): an absolute address at any
                    offset needs its entry, an entry never names a discardable
                    section;
  GeneralRegisters  Kit/Tools/general_registers.py: data in .text that
                    decodes as x87 passes, a real x87 or SSE instruction fails.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from Tools import llvm_tools, pe_image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

TOOLS = None  # the command line's tools, set by main()

# The module: a counter in .data, a text in .rdata, the entry point in .text.
# POINTERS adds a table of absolute addresses (base relocations); DATA_IN_TEXT
# puts bytes that decode as x87 (fdivr %st(1), %st; faddl (%rax)) into .text
# outside any function, as a jump table lies; LABELLED_DATA gives such bytes a
# symbol of their own; X87 and SSE put a real instruction into the function;
# UNALIGNED adds an absolute address at an odd offset of .data.
SOURCE = r"""
static volatile unsigned long long counter;
const char text[] = "text";
#ifdef POINTERS
const char *const names[] = {text, text + 1, text + 2};
#endif
#ifdef UNALIGNED
struct __attribute__((packed)) {
  char tag;
  const char *name;
} packed = {1, text};
#endif
unsigned long long _ModuleEntryPoint(void *image, void *table) {
  (void)image;
  (void)table;
  counter++;
#ifdef UNALIGNED
  counter += packed.name[0];
#endif
#ifdef X87
  __asm__ volatile("fdivr %st(1), %st");
#endif
#ifdef SSE
  __asm__ volatile("movdqa %xmm0, %xmm1");
#endif
#ifdef POINTERS
  return (unsigned long long)names[counter % 3][0];
#else
  return (unsigned long long)text[counter & 3];
#endif
}
#ifdef DATA_IN_TEXT
__asm__(".text\n .byte 0xd8, 0xf9, 0xdc, 0x00\n");
#endif
#ifdef EMBED
__asm__(".section .rdata,\"dr\"\n .p2align 4\n .incbin \"" EMBED "\"\n");
#endif
#ifdef LABELLED_DATA
__asm__(".text\n .globl Table\nTable:\n .byte 0xd8, 0xf9, 0xdc, 0x00\n");
#endif
"""

# How the firmware build compiles and links (Kit/cmake/UefiToolchain.cmake, Kit/cmake/Kit.cmake).
COMPILE = ["--target=x86_64-unknown-windows", "-ffreestanding", "-nostdlibinc", "-mno-red-zone",
           "-mno-stack-arg-probe", "-fno-stack-protector", "-mgeneral-regs-only", "-ffunction-sections",
           "-fdata-sections", "-Oz", "-g", "-gdwarf-4", "-c"]
LINK = ["/nologo", "/nodefaultlib", "/machine:x64", "/entry:_ModuleEntryPoint", "/Brepro", "/opt:ref", "/opt:icf",
        "/filealign:32", "/subsystem:efi_application", "/version:1.0"]


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def build(work, name, defines=(), flags=(), twin_flags=None):
    """<work>/<name>.efi and its debug twin <work>/debug/<name>.efi, linked with
    the build's flags and then flags (twin_flags for the twin, if given)."""
    source = os.path.join(work, f"{name}.c")
    with open(source, "w") as file:
        file.write(SOURCE)
    obj = os.path.join(work, f"{name}.obj")
    result = run(TOOLS.clang, *COMPILE, *[f"-D{define}" for define in defines], source, "-o", obj)
    if result.returncode:
        raise AssertionError(f"cannot compile {name}: {result.stderr}")
    os.makedirs(os.path.join(work, "debug"), exist_ok=True)
    image, twin = os.path.join(work, f"{name}.efi"), os.path.join(work, "debug", f"{name}.efi")
    for out, extra in ((image, list(flags)), (twin, list(flags if twin_flags is None else twin_flags) +
                                              ["/debug:dwarf"])):
        result = run(TOOLS.lld_link, *LINK, *extra, obj, f"/out:{out}")
        if result.returncode:
            raise AssertionError(f"cannot link {out}: {result.stdout}{result.stderr}")
    return image, twin


def patch(path, edits):
    """Write into the file at path each (offset, struct format, value)."""
    with open(path, "r+b") as file:
        data = bytearray(file.read())
        for offset, fmt, value in edits:
            struct.pack_into(fmt, data, offset, value)
        file.seek(0)
        file.write(data)


def optional_header(path):
    """(the checked headers, the file offset of the optional header)."""
    image = pe_image.from_file(path)
    return image, image.pe_offset + 24


class Work(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="image-checks-")
        self.addCleanup(shutil.rmtree, self.work)

    def empty(self):
        """No image left in the work directory from an earlier case."""
        shutil.rmtree(self.work)
        os.mkdir(self.work)


class HeaderPromises(Work):
    def check_image(self, image, twin):
        return run(sys.executable, os.path.join(ROOT, "Kit", "Tools", "check_image.py"), "--image", image,
                   "--twin", twin, "--subsystem", "IMAGE_SUBSYSTEM_EFI_APPLICATION", "--version", "1.0.0")

    def test_the_module_as_the_build_links_it_passes(self):
        result = self.check_image(*build(self.work, "Good"))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_broken_promise_is_named(self):
        both = ["the image", "the debug twin"]
        cases = [
            # (what, lld-link flags, flags of the twin or None for the same, sentences, in whom)
            ("writable .text", ["/section:.text,rwe"], None,
             "section .text is writable and executable (0xE0000020)", both),
            ("writable and executable .data", ["/section:.data,rwe"], None,
             "section .data is writable and executable", both),
            ("executable .rdata", ["/section:.rdata,re"], None,
             "section .rdata is executable but holds no code (0x60000040)", both),
            ("no NX_COMPAT", ["/nxcompat:no"], None,
             "no IMAGE_DLL_CHARACTERISTICS_NX_COMPAT: the firmware may not map data non-executable", both),
            ("512-byte section alignment", ["/align:512"], None,
             "SectionAlignment 512, not 4096: code and data could share a page", both),
            ("8192-byte section alignment", ["/align:8192"], None,
             "SectionAlignment 8192, not 4096: the firmware places an image on 4096-byte pages, so its sections "
             "would not lie on the 8192-byte boundaries it declares", both),
            ("the entry point in .rdata", ["/entry:text", "/include:_ModuleEntryPoint"], None,
             "lies in .rdata, which is not executable", both),
            ("only the twin without NX_COMPAT", [], ["/nxcompat:no"],
             "no IMAGE_DLL_CHARACTERISTICS_NX_COMPAT", ["the debug twin"]),
        ]
        for index, (what, flags, twin_flags, sentence, whom) in enumerate(cases):
            with self.subTest(what):
                result = self.check_image(*build(self.work, f"Broken{index}", flags=flags, twin_flags=twin_flags))
                self.assertNotEqual(result.returncode, 0, result.stderr)
                # The failures come before the headers that follow them.
                failures = result.stderr.split("headers:")[0]
                for label in both:
                    lines = [line for line in failures.splitlines() if line.strip().startswith(f"{label}: ")
                             and sentence in line]
                    self.assertEqual(bool(lines), label in whom, f"{label}:\n{failures}")

    def test_an_entry_point_outside_every_section_is_named(self):
        cases = [
            # (what, AddressOfEntryPoint from the headers' own fields)
            ("inside the headers", lambda headers: 0x10),
            ("at the very end of .text", lambda headers: headers.section(".text").end),
        ]
        for index, (what, entry_point) in enumerate(cases):
            with self.subTest(what):
                image, twin = build(self.work, f"Patched{index}")
                entry = entry_point(pe_image.from_file(image))
                for path in (image, twin):
                    _, optional = optional_header(path)
                    patch(path, [(optional + 16, "<I", entry)])  # AddressOfEntryPoint
                result = self.check_image(image, twin)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"the image: AddressOfEntryPoint 0x{entry:x} lies in no section", result.stderr)
                self.assertIn(f"the debug twin: AddressOfEntryPoint 0x{entry:x} lies in no section", result.stderr)


class BaseRelocations(Work):
    def check(self):
        return run(sys.executable, os.path.join(HERE, "check_base_relocations.py"), self.work)

    def relocations(self, path):
        """(file offset of the base relocation directory entry, file offset of the table)."""
        image, optional = optional_header(path)
        rva, _ = image.directories[5]
        home = next(s for s in image.sections if s.virtual_address <= rva < s.virtual_address + s.virtual_size)
        return optional + 112 + 8 * 5, home.raw_offset + rva - home.virtual_address

    def reloc(self, path):
        return pe_image.from_file(path).section(".reloc")

    def test_an_address_at_an_odd_offset_needs_its_entry(self):
        image, _ = build(self.work, "Unaligned", defines=["UNALIGNED"])
        headers = pe_image.from_file(image)
        rva, table = headers.base_relocation_table()
        _, table_offset = self.relocations(image)
        # The entry of the packed pointer: the one DIR64 whose target is not 8-aligned.
        entries = []
        position = 0
        while position < len(table):
            page, length = struct.unpack_from("<II", table, position)
            for at in range(position + 8, position + length, 2):
                (entry,) = struct.unpack_from("<H", table, at)
                if entry >> 12 == 10 and (page + (entry & 0xFFF)) % 8:
                    entries.append((at, page + (entry & 0xFFF)))
            position += length
        self.assertEqual(len(entries), 1, table.hex())
        at, target = entries[0]
        # The premise: with its entry, the image passes.
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        patch(image, [(table_offset + at, "<H", 0)])  # the entry made a block's padding
        result = self.check()
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"  Unaligned.efi: .data +0x{target:x} holds the address 0x{headers.image_base + 0x2000:x} "
                      "with no base relocation", result.stdout)

    def test_with_and_without_absolute_addresses_both_pass(self):
        with_table, _ = build(self.work, "Pointers", defines=["POINTERS"])
        without, _ = build(self.work, "NoPointers")
        # An image that carries another as data holds that one's addresses.
        embedded = os.path.join(os.path.dirname(self.work), os.path.basename(self.work) + "-Pointers.efi")
        shutil.copy(with_table, embedded)
        self.addCleanup(os.remove, embedded)
        carrier, _ = build(self.work, "Carrier", defines=[f'EMBED="{embedded}"'])
        # The premise: one image has a table, the others none.
        self.assertNotEqual(pe_image.from_file(with_table).directories[5][1], 0)
        self.assertEqual(pe_image.from_file(without).directories[5], (0, 0))
        self.assertEqual(pe_image.from_file(carrier).directories[5], (0, 0))
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("6 images loadable at any address", result.stdout)

    def test_each_fault_is_named(self):
        fixed = ("linked /fixed", lambda path: None, ["/fixed"], [
            "IMAGE_FILE_RELOCS_STRIPPED: it can only be loaded at its ImageBase",
            "no DYNAMIC_BASE: it does not let the firmware place it elsewhere",
            "holds the address 0x14000"])
        cases = [
            fixed,
            ("its table dropped", lambda path: patch(path, [(self.relocations(path)[0], "<Q", 0)]), [],
             [".rdata +0x", "holds the address 0x14000", "with no base relocation"]),
            ("a table of 4 bytes", lambda path: patch(path, [(self.relocations(path)[0] + 4, "<I", 4)]), [],
             ["its base relocation table ends inside a block header at +0x"]),
            ("a table outside every section",
             lambda path: patch(path, [(self.relocations(path)[0], "<I", 0x10)]), [],
             ["its base relocation table (+0x10, ", "bytes) lies in no section"]),
            ("a table past the image's end",
             lambda path: patch(path, [(self.relocations(path)[0], "<I", 0x100000)]), [],
             ["its base relocation table (data directory 5) ends at +0x100", "past the image's end in memory"]),
            ("a block on no page boundary",
             lambda path: patch(path, [(self.relocations(path)[1], "<I", 0x2001)]), [],
             ["names page +0x2001, which is not page-aligned"]),
            ("a block of 7 bytes", lambda path: patch(path, [(self.relocations(path)[1] + 4, "<I", 7)]), [],
             ["is 7 bytes: not an even size of 8 to"]),
            ("a HIGHLOW entry", lambda path: patch(path, [(self.relocations(path)[1] + 8, "<H", 0x3000)]), [],
             ["base relocation of type 3 at +0x", "only DIR64 belongs in an x86-64 image"]),
            ("an entry on the headers", lambda path: patch(path, [(self.relocations(path)[1], "<I", 0)]), [],
             ["base relocation at +0x10 lies in no loaded section"]),
            ("an entry on the text", lambda path: patch(path, [(self.relocations(path)[1] + 8, "<H", 0xA000)]), [],
             ["base relocation at +0x2000 names 0x74786574, which is not an address inside the image"]),
            ("an entry on the discardable .reloc",
             lambda path: patch(path, [(self.relocations(path)[1], "<I", self.reloc(path).virtual_address),
                                       (self.relocations(path)[1] + 8, "<H", 0xA000)]), [],
             ["lies in .reloc, a discardable section that is not loaded"]),
        ]
        for index, (what, change, flags, sentences) in enumerate(cases):
            with self.subTest(what):
                self.empty()
                image, _ = build(self.work, f"Broken{index}", defines=["POINTERS"], flags=flags)
                change(image)
                result = self.check()
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                findings = [line for line in result.stdout.splitlines() if line.startswith(f"  Broken{index}.efi: ")]
                for sentence in sentences:
                    self.assertTrue(any(sentence in line for line in findings), f"{sentence}\n{result.stdout}")
                # /fixed links the twin so too; the patches change the shipped image only.
                broken = 2 if flags else 1
                self.assertIn(f"{broken} of 2 images cannot be loaded at any address", result.stdout)


class GeneralRegisters(Work):
    def check(self):
        return run(sys.executable, os.path.join(ROOT, "Kit", "Tools", "general_registers.py"),
                   "--objdump", TOOLS.objdump, "--dwarfdump", TOOLS.dwarfdump, self.work)

    def test_data_in_text_that_decodes_as_x87_passes(self):
        _, twin = build(self.work, "DataInText", defines=["DATA_IN_TEXT"])
        # The premise: the bytes are in .text and read as x87 when all of it is disassembled.
        listing = llvm_tools.disassemble(TOOLS.objdump, twin)
        self.assertIn("fdivr\t%st(1), %st", listing)
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("2 images on general registers only", result.stdout)

    def test_a_real_instruction_in_a_function_fails(self):
        cases = [
            ("x87", ["X87"], "<_ModuleEntryPoint+0x", "fdivr %st(1), %st  (x87 instruction)"),
            ("SSE", ["SSE"], "<_ModuleEntryPoint+0x", "movdqa %xmm0, %xmm1  (register %xmm0)"),
            ("data with a symbol", ["LABELLED_DATA"], "<Table>", "(code the debug information does not describe)"),
        ]
        for what, defines, where, finding in cases:
            with self.subTest(what):
                self.empty()
                build(self.work, "Module", defines=["DATA_IN_TEXT"] + defines)
                result = self.check()
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                for name in ("Module.efi", "debug/Module.efi"):
                    lines = [line for line in result.stdout.splitlines()
                             if line.startswith(f"  {name} +0x") and where in line and finding in line]
                    self.assertEqual(len(lines), 1, f"{name}\n{result.stdout}")
                self.assertIn("2 of 2 images use SSE, MMX, AVX or x87 state", result.stdout)

    def test_a_shipped_image_whose_code_is_not_its_twins_fails(self):
        image, _ = build(self.work, "Module")
        headers = pe_image.from_file(image)
        text = headers.section(".text")
        patch(image, [(text.raw_offset, "<B", 0xCC)])
        result = self.check()
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("Module.efi: its code section .text is not the debug twin's", result.stdout)
        os.remove(os.path.join(self.work, "debug", "Module.efi"))
        result = self.check()
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("Module.efi: it has no debug twin", result.stdout)


def main():
    global TOOLS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for tool in ("clang", "lld-link", "objdump", "dwarfdump"):
        parser.add_argument(f"--{tool}", required=True)
    TOOLS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
