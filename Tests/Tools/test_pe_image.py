# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the tools' PE reader (Kit/Tools/pe_image.py) on made-up images.

Each header fault is made on an otherwise well-formed image and must be
refused with its own sentence; a well-formed image reads back the fields the
tools use. The images are built here field by field at their fixed offsets,
not with the reader's own layout.
"""

import os
import resource
import struct
import subprocess
import sys
import tempfile
import unittest

from Tools import pe_image

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "Kit", "Tools", "pe_image.py")


PE = 0x80  # e_lfanew of the made-up image
OPTIONAL = PE + 24
TABLE = OPTIONAL + 240  # 16 data directories
HEADERS = 0x200
SECTIONS = [(b".text", 0x200, 0x200), (b".data", 0x400, 0x200)]  # name, file offset, size
FLAGS = {b".text": 0x60000020, b".data": 0xC0000040}  # each section's Characteristics
SIZE = 0x600


def image(machine=0x8664, magic=0x20B, optional_size=240, directories=16, sections=SECTIONS,
          size_of_headers=HEADERS, signatures=(), symbols=None):
    """A PE32+ image: DOS header and stub, COFF and optional header, the
    sections' bytes, and signatures (each bytes, 8-byte aligned) after them.
    symbols: (symbol table bytes, string table bytes), placed after the
    sections and named in the COFF header."""
    data = bytearray(SIZE)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, PE)
    data[PE:PE + 4] = b"PE\0\0"
    struct.pack_into("<HH", data, PE + 4, machine, len(sections))
    struct.pack_into("<HH", data, PE + 20, optional_size, 0x0022)
    struct.pack_into("<H", data, OPTIONAL, magic)
    struct.pack_into("<Q", data, OPTIONAL + 24, 0x140000000)
    struct.pack_into("<I", data, OPTIONAL + 60, size_of_headers)
    struct.pack_into("<I", data, OPTIONAL + 56, 0x1000 * (len(sections) + 1))
    struct.pack_into("<HH", data, OPTIONAL + 68, 11, 0x0160)
    struct.pack_into("<I", data, OPTIONAL + 108, directories)
    table = OPTIONAL + optional_size
    for index, (name, offset, raw_size) in enumerate(sections):
        entry = table + 40 * index
        data[entry:entry + 8] = name.ljust(8, b"\0")
        struct.pack_into("<IIII", data, entry + 8, raw_size, 0x1000 * (index + 1), raw_size, offset)
        struct.pack_into("<I", data, entry + 36, FLAGS.get(name, 0x40000040))
    if symbols is not None:
        table, strings = symbols
        struct.pack_into("<II", data, PE + 12, len(data), len(table) // 18)
        data += table + strings
    if signatures:
        blob = b"".join(signature.ljust((len(signature) + 7) & ~7, b"\0") for signature in signatures)
        struct.pack_into("<II", data, OPTIONAL + 112 + 8 * 4, len(data), len(blob))
        data += blob
    return data


def signature(length):
    """A WIN_CERTIFICATE entry of length bytes (revision 2, PKCS#7)."""
    return struct.pack("<IHH", length, 0x200, 2) + bytes(length - 8)


def directory(data, index, rva, size):
    """data with data directory index set to (rva, size)."""
    return changed(data, OPTIONAL + 112 + 8 * index, "<II", rva, size)


def symbol(name, value, section, storage=2, kind=0x20, strings=None, auxiliary=0):
    """One 18-byte COFF symbol record; a name longer than 8 bytes goes to strings
    (a bytearray whose first 4 bytes become its size)."""
    if len(name) > 8:
        short = struct.pack("<II", 0, len(strings))
        strings += name + b"\0"
        struct.pack_into("<I", strings, 0, len(strings))
    else:
        short = name.ljust(8, b"\0")
    return short + struct.pack("<IhHBB", value, section, kind, storage, auxiliary)


def changed(data, offset, fmt, *values):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, *values)
    return data


class Refusals(unittest.TestCase):
    def test_each_fault_is_refused_with_its_sentence(self):
        good = image()
        signed = image(signatures=[signature(100)])
        cases = [
            ("no MZ", b"ZM" + good[2:], None, "is not a PE image: no MZ signature"),
            ("cut in the DOS header", good[:0x30], None, "is cut short: it ends inside its DOS header"),
            ("e_lfanew inside the DOS header", changed(good, 0x3C, "<I", 0x20), None,
             "its PE header offset 0x20 lies inside its DOS header"),
            ("e_lfanew past the end", changed(good, 0x3C, "<I", 0x10000), None,
             "its PE header offset 0x10000 lies past its end at byte 1,536"),
            ("no PE signature", changed(good, PE, "<4s", b"PE\0\1"), None, "no PE signature at 0x80"),
            ("cut in the COFF header", good[:PE + 10], None, "it ends inside its COFF header"),
            ("another machine", image(machine=0x14C), 0x8664,
             "is built for machine type 0x014C, not x86-64 (0x8664)"),
            ("cut before the magic", good[:OPTIONAL + 1], None, "it ends inside its optional header"),
            ("PE32", image(magic=0x10B), None, "is not PE32+: its optional header magic is 0x10B (PE32), not 0x20B"),
            ("unknown magic", image(magic=0x107), None, "its optional header magic is 0x107, not 0x20B"),
            ("optional header too short", image(optional_size=96), None,
             "its optional header is 96 bytes, fewer than the 112 of a PE32+ one"),
            ("more directories than it holds", image(directories=17), None,
             "declares 17 data directories, more than its 240 bytes hold"),
            ("cut in the optional header", good[:OPTIONAL + 200], None, "it ends inside its optional header"),
            ("cut in the section table", good[:TABLE + 50], None, "it ends inside its section table"),
            ("headers past the end", image(size_of_headers=0x10000), None,
             "its headers (SizeOfHeaders) end at byte 65,536, past its end at byte 1,536"),
            ("section table past the headers", image(size_of_headers=TABLE + 60), None,
             f"its section table ends at byte {TABLE + 80:,}, past its headers"),
            ("cut to 1,024 bytes", good[:1024], None, "is cut short: its section .data ends at byte 1,536, "
             "past its end at byte 1,024"),
            ("section past the end", image(sections=[(b".text", 0x200, 0x10000)]), None,
             "its section .text ends at byte 66,048"),
            ("signature table past the end", changed(signed, OPTIONAL + 112 + 36, "<I", 0x1000), None,
             "its signature table ends at byte 5,632, past its end at byte 1,640"),
            ("signature table in the headers", changed(signed, OPTIONAL + 112 + 32, "<I", 0x100), None,
             "its signature table starts at byte 256, inside its headers"),
            ("signature entry past its table", changed(signed, SIZE, "<I", 200), None,
             "signature 1 of its signature table (200 bytes) does not fit in the table (104 bytes)"),
            ("signature entry too short", changed(signed, SIZE, "<I", 4), None,
             "signature 1 of its signature table (4 bytes) does not fit"),
            ("a data directory larger than the file", directory(good, 5, 0x2000, 0x10000), None,
             "its base relocation table (data directory 5) claims 65,536 bytes, more than the whole file's 1,536"),
            ("a data directory past the image's end", directory(good, 6, 0x2F00, 0x200), None,
             "its debug directory (data directory 6) ends at +0x3100, past the image's end in memory "
             "(SizeOfImage 0x3000)"),
            ("signature table larger than the file", changed(signed, OPTIONAL + 112 + 36, "<I", 0xFFFFFFFF), None,
             "its signature table ends at byte 4,294,968,831, past its end at byte 1,640"),
        ]
        for what, data, machine, message in cases:
            with self.subTest(what):
                with self.assertRaises(pe_image.PeError) as refused:
                    pe_image.from_bytes(bytes(data), "X.efi", machine)
                self.assertIn(message, str(refused.exception))
                self.assertTrue(str(refused.exception).startswith("X.efi "), str(refused.exception))


class ReadOnRequest(unittest.TestCase):
    """What is read after the headers, only when asked: the symbol table, the
    debug directory, a section's bytes."""

    def test_each_fault_is_refused_with_its_sentence(self):
        strings = bytearray(4)
        table = symbol(b"_ModuleEntryPoint", 0x10, 1, strings=strings)
        with_symbols = image(symbols=(table, bytes(strings)))
        cases = [
            ("a symbol table past the end", changed(with_symbols, PE + 16, "<I", 1000), "symbols",
             "is cut short: its symbol table ends at byte 19,536, past its end at byte 1,576"),
            ("a string table past the end", changed(with_symbols, SIZE + 18, "<I", 500), "symbols",
             "is cut short: its string table ends at byte 2,054, past its end at byte 1,576"),
            ("a name outside the string table", changed(with_symbols, SIZE + 4, "<I", 40), "symbols",
             "a name at offset 40 of its string table lies outside the table (22 bytes)"),
            ("a debug directory of 30 bytes", directory(image(), 6, 0x1000, 30), "debug_entries",
             "its debug directory is 30 bytes, not a whole number of 28-byte entries"),
            ("a debug directory in no section", directory(image(), 6, 0x10, 28), "debug_entries",
             "+0x10 .. +0x2c lies in no section"),
        ]
        for what, data, method, message in cases:
            with self.subTest(what):
                read = pe_image.from_bytes(bytes(data), "X.efi")
                with self.assertRaises(pe_image.PeError) as refused:
                    getattr(read, method)()
                self.assertIn(message, str(refused.exception))
                self.assertTrue(str(refused.exception).startswith("X.efi"), str(refused.exception))

    def test_symbols_long_names_and_debug_entries_read_back(self):
        strings = bytearray(4)
        table = (symbol(b"_ModuleEntryPoint", 0x10, 1, strings=strings) +
                 symbol(b".data", 0, 2, storage=3, auxiliary=1) + bytes(18) +
                 symbol(b"counter", 8, 2, storage=3) + symbol(b"absolute", 5, -1, storage=3))
        long_name = len(strings)
        strings += b".debug_info\0"
        struct.pack_into("<I", strings, 0, len(strings))
        data = image(sections=SECTIONS + [(f"/{long_name}".encode(), 0x400, 0x100)], symbols=(table, bytes(strings)))
        # A Repro entry (type 16, no data) at the start of .data.
        data = directory(data, 6, 0x2000, 28)
        struct.pack_into("<IIIIII", data, 0x400 + 4, 0, 0, 16, 0, 0, 0)
        read = pe_image.from_bytes(bytes(data))
        self.assertEqual([s.name for s in read.sections], [".text", ".data", ".debug_info"])
        self.assertEqual([(s.name, s.rva, s.section and s.section.name, s.storage_class) for s in read.symbols()],
                         [("_ModuleEntryPoint", 0x1010, ".text", 2), (".data", 0x2000, ".data", 3),
                          ("counter", 0x2008, ".data", 3), ("absolute", None, None, 3)])
        self.assertEqual(read.debug_entries(), [pe_image.DebugEntry(16, 0, 0, 0)])
        self.assertEqual(read.read_rva(0x2004, 16), data[0x404:0x414])
        # Past its stored bytes a section reads as the zeros the loader puts there.
        short = read.section(".text")._replace(raw_size=0x10)
        self.assertEqual(len(read.stored(short)), 0x10)


class Fields(unittest.TestCase):
    def test_well_formed_image_reads_back(self):
        read = pe_image.from_bytes(bytes(image()))
        self.assertEqual((read.machine, read.magic, read.subsystem, read.image_base, read.size_of_headers),
                         (0x8664, 0x20B, 11, 0x140000000, HEADERS))
        self.assertEqual([(s.name, s.raw_offset, s.raw_size) for s in read.sections],
                         [(".text", 0x200, 0x200), (".data", 0x400, 0x200)])
        # What the image checks read: the file's and the image's characteristics,
        # its size in memory, each section's characteristics.
        self.assertEqual((read.characteristics, read.dll_characteristics, read.size_of_image),
                         (0x0022, 0x0160, 0x3000))
        self.assertEqual([s.characteristics for s in read.sections], [0x60000020, 0xC0000040])
        self.assertEqual(read.section(".data").virtual_address, 0x2000)
        self.assertEqual(read.dos_stub(), (0x40, PE - 0x40))
        self.assertEqual(read.signatures, 0)

    def test_machine_is_checked_only_when_asked(self):
        self.assertEqual(pe_image.from_bytes(bytes(image(machine=0xAA64))).machine, 0xAA64)

    def test_signatures_are_counted(self):
        for count in (1, 2, 3):
            with self.subTest(count=count):
                data = bytes(image(signatures=[signature(100 + index) for index in range(count)]))
                self.assertEqual(pe_image.from_bytes(data).signatures, count)

    def test_a_file_reads_as_its_bytes(self):
        data = bytes(image(signatures=[signature(100), signature(60)]))
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "X.efi")
            with open(path, "wb") as file:
                file.write(data)
            from_file, from_bytes = pe_image.from_file(path), pe_image.from_bytes(data, path)
            self.assertEqual(vars(from_file), vars(from_bytes))
            with open(path, "r+b") as file:
                file.truncate(1024)
            with self.assertRaisesRegex(pe_image.PeError, f"^{path} is cut short: its section .data"):
                pe_image.from_file(path)


class CommandLine(unittest.TestCase):
    def run_tool(self, *arguments, limit=None):
        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        return subprocess.run([sys.executable, TOOL, *arguments], capture_output=True, text=True,
                              preexec_fn=limited if limit else None)

    def test_prints_the_fields_or_one_sentence(self):
        with tempfile.TemporaryDirectory() as work:
            good = os.path.join(work, "Good.efi")
            with open(good, "wb") as file:
                file.write(image(signatures=[signature(100)]))
            pe32 = os.path.join(work, "Pe32.efi")
            with open(pe32, "wb") as file:
                file.write(image(magic=0x10B))
            result = self.run_tool("--machine", "x64", good)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.splitlines(), [
                "machine 0x8664", "magic 0x20B", "subsystem 11", "image_base 0x140000000",
                "size_of_headers 512", "signatures 1", "section .text 512 512", "section .data 1024 512"])
            missing = os.path.join(work, "Missing.efi")
            cases = [
                ([pe32], 1, f"pe_image: {pe32} is not PE32+"),
                (["--name", "it", pe32], 1, "pe_image: it is not PE32+"),
                ([missing], 1, f"pe_image: cannot read {missing}: no such file or directory"),
                ([work], 1, f"pe_image: {work} is not a regular file"),
                (["--machine", "vax", good], 2, "invalid choice: 'vax'"),
            ]
            for arguments, status, message in cases:
                with self.subTest(arguments=arguments):
                    result = self.run_tool(*arguments)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertNotIn("Traceback", result.stderr)
                    self.assertEqual(result.stdout, "")

    def test_a_4_gib_signature_table_is_refused_from_its_first_entry(self):
        # A 4 GiB sparse file whose signature table claims all of it but the
        # headers and sections, or 4 GiB from there; under a 512 MiB address
        # space limit, both are refused at once.
        size = 4 << 30
        cases = [
            ("inside the file", size - SIZE, f"signature 1 of its signature table (0 bytes) does not fit in the "
                                             f"table ({size - SIZE:,} bytes)"),
            ("past its end", 0xFFFFFFFF, f"its signature table ends at byte {SIZE + 0xFFFFFFFF:,}, past its end at "
                                         f"byte {size:,}"),
        ]
        for what, length, message in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "Huge.efi")
                with open(path, "wb") as file:
                    file.write(changed(image(), OPTIONAL + 112 + 32, "<II", SIZE, length))
                    file.truncate(size)
                result = self.run_tool(path, limit=512 << 20)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                # By construction: every read is of one structure, never of the table.
                reads = []
                real_open = open

                def recording_open(*arguments, **options):
                    file = real_open(*arguments, **options)
                    read = file.read
                    file.read = lambda length=-1: reads.append(length) or read(length)
                    return file
                pe_image.open = recording_open
                try:
                    with self.assertRaises(pe_image.PeError):
                        pe_image.from_file(path)
                finally:
                    del pe_image.open
                self.assertTrue(reads and all(0 <= length <= 4096 for length in reads), reads)

    def test_reads_only_the_headers(self):
        # A 3 GiB section, sparse on disk, under a 512 MiB address space limit.
        huge = 3 << 30
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "Huge.efi")
            with open(path, "wb") as file:
                file.write(image(sections=[(b".text", 0x200, huge - 0x200)]))
                file.truncate(huge)
            result = self.run_tool(path, limit=512 << 20)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(f"section .text 512 {huge - 0x200}", result.stdout)


if __name__ == "__main__":
    unittest.main()
