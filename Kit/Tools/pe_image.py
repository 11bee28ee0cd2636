#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Read and check a PE32+ image (Python standard library only).

    pe_image.py [--machine x64] [--name NAME] FILE

The one PE reader of the kit and the project: the image checks, the option ROM
packer, scripts/sign, scripts/demo, the debug helpers and the Secure Boot tests
read images through it. Opening an image checks, in this order, and refuses
with one sentence naming the first fault:

  - the DOS header: "MZ", and e_lfanew (the PE header's offset) inside the file;
  - the PE signature "PE\\0\\0" at e_lfanew and the COFF header after it;
  - the machine type, when the caller asks for one (--machine x64: 0x8664);
  - the optional header: magic 0x20B (PE32+), long enough for its fixed fields
    and the data directories it declares, inside the file;
  - the section table inside the file and inside SizeOfHeaders, the headers
    (SizeOfHeaders) inside the file, and each section's bytes in the file
    (PointerToRawData + SizeOfRawData) inside the file;
  - each data directory no larger than the file and inside the image as loaded
    (SizeOfImage); the attribute certificate table (the Authenticode
    signatures), a file offset rather than an address, inside the file, entry
    by entry.

Every read is a seek and a read of exactly the structure being checked, never
more: a file whose headers claim gigabytes is refused from the numbers alone.
What is read later (a section's bytes, the debug directory, the base
relocations, the COFF symbol table of a debug twin) is read the same way, on
request, and refused the same way.

On success the command prints what it read, one "name value" line each
(machine, magic, subsystem, image_base, size_of_headers, signatures, then
"section NAME OFFSET SIZE" per section); scripts/sign reads it.

Exit status: 0 the image passed, 1 it did not (the message says why, with NAME
or else FILE as its subject), 2 usage errors.
"""

import argparse
import collections
import os
import stat
import struct
import sys

MACHINES = {"x64": 0x8664}
MACHINE_NAMES = {0x8664: "x86-64"}
PE32 = 0x10B
PE32_PLUS = 0x20B
DOS_HEADER_SIZE = 0x40
COFF_HEADER_SIZE = 20
# The optional header of a PE32+ image up to NumberOfRvaAndSizes; the data
# directories (8 bytes each) follow.
OPTIONAL_FIXED_SIZE = 112
SECTION_ENTRY_SIZE = 40
SYMBOL_SIZE = 18
DEBUG_ENTRY_SIZE = 28

# The data directories, by index.
EXPORT, IMPORT, RESOURCE, EXCEPTION, SECURITY, BASE_RELOCATION, DEBUG = range(7)
IAT, DELAY_IMPORT = 12, 13
DIRECTORY_NAMES = ["export table", "import table", "resource table", "exception table", "signature table",
                   "base relocation table", "debug directory", "architecture data", "global pointer",
                   "TLS table", "load configuration table", "bound import table", "import address table",
                   "delay import descriptors", "CLR runtime header", "reserved directory"]

# COFF file header Characteristics, optional header DllCharacteristics.
RELOCS_STRIPPED = 0x0001
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
# Section Characteristics.
SCN_CNT_CODE = 0x00000020
SCN_MEM_DISCARDABLE = 0x02000000
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
# Base relocation types of an x86-64 image.
REL_ABSOLUTE, REL_DIR64 = 0, 10
# Debug directory types.
DEBUG_TYPE_NAMES = {1: "COFF", 2: "CodeView", 3: "FPO", 4: "Misc", 5: "Exception", 6: "Fixup", 9: "Borland",
                    12: "VC feature", 13: "POGO", 14: "ILTCG", 16: "Repro", 20: "extended DLL characteristics"}
DEBUG_TYPE_REPRO = 16
# COFF symbol storage classes.
SYM_CLASS_EXTERNAL, SYM_CLASS_STATIC = 2, 3


class Section(collections.namedtuple("Section", "name virtual_address virtual_size raw_offset raw_size "
                                                "characteristics")):
    """One entry of the section table; addresses are relative to the image base."""
    __slots__ = ()

    @property
    def end(self):
        """The first address past the section as loaded."""
        return self.virtual_address + self.virtual_size

    @property
    def code(self):
        return bool(self.characteristics & SCN_CNT_CODE)

    @property
    def executable(self):
        return bool(self.characteristics & SCN_MEM_EXECUTE)

    @property
    def writable(self):
        return bool(self.characteristics & SCN_MEM_WRITE)

    @property
    def discardable(self):
        return bool(self.characteristics & SCN_MEM_DISCARDABLE)

    def holds(self, rva, length=1):
        """Whether the section as loaded holds the bytes rva .. rva + length."""
        return self.virtual_address <= rva and rva + length <= self.end


# A COFF symbol: section is the Section it lies in (None for an absolute or
# undefined one), rva its address from the image base (None without a section).
Symbol = collections.namedtuple("Symbol", "name rva section storage_class type")
# One debug directory entry: its type, and where its data lies.
DebugEntry = collections.namedtuple("DebugEntry", "type size rva file_offset")


class PeError(ValueError):
    """The file is not a well-formed PE32+ image (of the machine asked for)."""


def _read_bytes(data):
    def read_at(offset, length):
        return bytes(data[offset:offset + length])
    return read_at


class PeImage:
    """What the headers of a PE32+ image say, checked against the file's size,
    and what the rest of the file holds, read on request."""

    # The source is how the image is read, not what it says: it stays out of
    # vars(), so an image read from a file equals the same image read from bytes.
    __slots__ = ("_read", "__dict__")

    def __init__(self, read_at, size, name="the image", machine=None):
        """read_at(offset, length): exactly those bytes of the file, which
        holds size bytes. PeError if the image is not well formed."""
        self._read = read_at
        self.name = name
        self.size = size

        def need(end, what):
            if end > size:
                raise PeError(f"{name} is cut short: it ends inside its {what} "
                              f"(at byte {size:,}; the {what} ends at byte {end:,})")

        dos = read_at(0, min(size, DOS_HEADER_SIZE))
        if dos[:2] != b"MZ":
            raise PeError(f"{name} is not a PE image: no MZ signature")
        need(DOS_HEADER_SIZE, "DOS header")
        (pe,) = struct.unpack_from("<I", dos, 0x3C)
        if pe < DOS_HEADER_SIZE:
            raise PeError(f"{name} is not a PE image: its PE header offset 0x{pe:X} lies inside its DOS header")
        if pe + 4 > size:
            raise PeError(f"{name} is not a PE image: its PE header offset 0x{pe:X} lies past its end "
                          f"at byte {size:,}")
        if read_at(pe, 4) != b"PE\0\0":
            raise PeError(f"{name} is not a PE image: no PE signature at 0x{pe:X}")
        need(pe + 4 + COFF_HEADER_SIZE, "COFF header")
        self.pe_offset = pe
        (self.machine, count, self.timestamp, symbols, symbol_count, optional_size,
         self.characteristics) = struct.unpack("<HHIIIHH", read_at(pe + 4, COFF_HEADER_SIZE))
        self.symbol_table = (symbols, symbol_count)
        if machine is not None and self.machine != machine:
            raise PeError(f"{name} is built for machine type 0x{self.machine:04X}, not "
                          f"{MACHINE_NAMES.get(machine, 'machine')} (0x{machine:04X})")
        optional = pe + 4 + COFF_HEADER_SIZE
        need(optional + 2, "optional header")
        (self.magic,) = struct.unpack("<H", read_at(optional, 2))
        if self.magic != PE32_PLUS:
            kind = " (PE32)" if self.magic == PE32 else ""
            raise PeError(f"{name} is not PE32+: its optional header magic is 0x{self.magic:X}{kind}, "
                          f"not 0x{PE32_PLUS:X}")
        if optional_size < OPTIONAL_FIXED_SIZE:
            raise PeError(f"{name} is not a PE image: its optional header is {optional_size} bytes, "
                          f"fewer than the {OPTIONAL_FIXED_SIZE} of a PE32+ one")
        need(optional + optional_size, "optional header")
        header = read_at(optional, optional_size)

        def field(fmt, offset):
            return struct.unpack_from(fmt, header, offset)

        (self.entry_point,) = field("<I", 16)
        (self.image_base, self.section_alignment, self.file_alignment) = field("<QII", 24)
        self.image_version = field("<HH", 44)
        (self.size_of_image, self.size_of_headers) = field("<II", 56)
        (self.subsystem, self.dll_characteristics) = field("<HH", 68)
        (directories,) = field("<I", 108)
        if OPTIONAL_FIXED_SIZE + 8 * directories > optional_size:
            raise PeError(f"{name} is not a PE image: its optional header declares {directories} data "
                          f"directories, more than its {optional_size} bytes hold")
        self.directories = [field("<II", OPTIONAL_FIXED_SIZE + 8 * index) for index in range(directories)]

        table = optional + optional_size
        table_end = table + SECTION_ENTRY_SIZE * count
        need(table_end, "section table")
        if self.size_of_headers > size:
            raise PeError(f"{name} is cut short: its headers (SizeOfHeaders) end at byte "
                          f"{self.size_of_headers:,}, past its end at byte {size:,}")
        if table_end > self.size_of_headers:
            raise PeError(f"{name} is not a PE image: its section table ends at byte {table_end:,}, "
                          f"past its headers (SizeOfHeaders {self.size_of_headers:,})")
        entries = read_at(table, SECTION_ENTRY_SIZE * count)
        self.sections = []
        for index in range(count):
            entry = SECTION_ENTRY_SIZE * index
            label = entries[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", entries, entry + 8)
            (characteristics,) = struct.unpack_from("<I", entries, entry + 36)
            if raw_size and raw_offset + raw_size > size:
                raise PeError(f"{name} is cut short: its section {label} ends at byte "
                              f"{raw_offset + raw_size:,}, past its end at byte {size:,}")
            self.sections.append(Section(label, virtual_address, virtual_size, raw_offset, raw_size,
                                         characteristics))

        for index, (rva, length) in enumerate(self.directories):
            what = DIRECTORY_NAMES[index] if index < len(DIRECTORY_NAMES) else f"data directory {index}"
            if index == SECURITY or not length:
                continue
            if length > size:
                raise PeError(f"{name} is not a PE image: its {what} (data directory {index}) claims "
                              f"{length:,} bytes, more than the whole file's {size:,}")
            if rva + length > self.size_of_image:
                raise PeError(f"{name} is not a PE image: its {what} (data directory {index}) ends at "
                              f"+0x{rva + length:X}, past the image's end in memory (SizeOfImage "
                              f"0x{self.size_of_image:X})")

        # The attribute certificate table (the signatures) is named by its
        # file offset, not by an address.
        self.signature_table = self.directory(SECURITY)
        offset, length = self.signature_table
        if length and offset + length > size:
            raise PeError(f"{name} is cut short: its signature table ends at byte {offset + length:,}, "
                          f"past its end at byte {size:,}")
        if length and offset < self.size_of_headers:
            raise PeError(f"{name} is not a PE image: its signature table starts at byte {offset:,}, "
                          "inside its headers")
        self.signatures = self._signature_count()
        self._resolve_long_section_names()

    def read(self, offset, length):
        """Exactly length bytes of the file from offset; PeError if the file
        does not hold them (or no longer does)."""
        if offset + length > self.size:
            raise PeError(f"{self.name} is cut short: bytes {offset:,} to {offset + length:,} lie past its end "
                          f"at byte {self.size:,}")
        data = self._read(offset, length)
        if len(data) != length:
            raise PeError(f"{self.name} is cut short: it changed while it was read")
        return data

    def _signature_count(self):
        """The number of entries in the attribute certificate table, read entry
        header by entry header; PeError if an entry overruns the table."""
        offset, length = self.signature_table
        count = position = 0
        while position < length:
            if position + 8 > length:
                raise PeError(f"{self.name} is not a PE image: its signature table ends inside an entry's header")
            (entry,) = struct.unpack_from("<I", self.read(offset + position, 8))
            if entry < 8 or position + entry > length:
                raise PeError(f"{self.name} is not a PE image: signature {count + 1} of its signature table "
                              f"({entry:,} bytes) does not fit in the table ({length:,} bytes)")
            count += 1
            position += (entry + 7) & ~7
        return count

    def _resolve_long_section_names(self):
        """A section name longer than 8 bytes is "/N": offset N of the COFF
        string table, which follows the symbol table. Without that table the
        name stays as it is."""
        if not any(s.name.startswith("/") and s.name[1:].isdigit() for s in self.sections):
            return
        strings = self.strings()
        if strings:
            for index, section in enumerate(self.sections):
                if section.name.startswith("/") and section.name[1:].isdigit():
                    self.sections[index] = section._replace(name=self.string(strings, int(section.name[1:])))

    def strings(self):
        """The COFF string table, which follows the symbol table (its first 4
        bytes are its size); b"" if there is none."""
        offset, count = self.symbol_table
        if not offset:
            return b""
        start = offset + SYMBOL_SIZE * count
        if start > self.size:
            raise PeError(f"{self.name} is cut short: its symbol table ends at byte {start:,}, past its end at "
                          f"byte {self.size:,}")
        if start + 4 > self.size:
            raise PeError(f"{self.name} is cut short: its string table ends at byte {start + 4:,}, past its end at "
                          f"byte {self.size:,}")
        (length,) = struct.unpack("<I", self.read(start, 4))
        if length < 4 or start + length > self.size:
            raise PeError(f"{self.name} is cut short: its string table ends at byte {start + length:,}, past its "
                          f"end at byte {self.size:,}")
        return self.read(start, length)

    def string(self, strings, at):
        """The NUL-terminated name at offset `at` of the string table strings."""
        if at < 4 or at >= len(strings):
            raise PeError(f"{self.name} is not a PE image: a name at offset {at:,} of its string table lies "
                          f"outside the table ({len(strings):,} bytes)")
        return strings[at:].split(b"\0", 1)[0].decode("utf-8", "replace")

    def directory(self, index):
        """(address or file offset, size) of a data directory; (0, 0) if the image has none."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def section(self, name):
        """The section of that name; PeError if there is none."""
        for section in self.sections:
            if section.name == name:
                return section
        raise PeError(f"{self.name} has no {name} section")

    def section_at(self, rva, length=1):
        """The section whose memory holds rva .. rva + length, or None."""
        for section in self.sections:
            if section.holds(rva, length):
                return section
        return None

    def stored(self, section):
        """The bytes the file stores of a section as loaded: its first
        min(SizeOfRawData, VirtualSize) bytes; the loader zeroes the rest."""
        return self.read(section.raw_offset, min(section.raw_size, section.virtual_size))

    def read_rva(self, rva, length):
        """The bytes at rva as loaded (zeros past the file's bytes of the
        section); PeError if no one section holds all of them."""
        section = self.section_at(rva, length)
        if section is None:
            raise PeError(f"{self.name}: +0x{rva:x} .. +0x{rva + length:x} lies in no section")
        start = rva - section.virtual_address
        stored = min(section.raw_size, section.virtual_size)
        data = self.read(section.raw_offset + start, max(0, min(length, stored - start)))
        return data.ljust(length, b"\0")

    def debug_entries(self):
        """The entries of the debug directory; PeError if it is malformed."""
        rva, length = self.directory(DEBUG)
        if not length:
            return []
        if length % DEBUG_ENTRY_SIZE:
            raise PeError(f"{self.name} is not a PE image: its debug directory is {length} bytes, not a whole "
                          f"number of {DEBUG_ENTRY_SIZE}-byte entries")
        table = self.read_rva(rva, length)
        entries = []
        for at in range(0, length, DEBUG_ENTRY_SIZE):
            kind, size, address, pointer = struct.unpack_from("<IIII", table, at + 12)
            entries.append(DebugEntry(kind, size, address, pointer))
        return entries

    def base_relocation_table(self):
        """(address, bytes) of the base relocation table; (0, b"") if there is none."""
        rva, length = self.directory(BASE_RELOCATION)
        if not length:
            return 0, b""
        return rva, self.read_rva(rva, length)

    def symbols(self):
        """The COFF symbol table (a debug twin's; a shipped image has none), its
        auxiliary records skipped. PeError if it does not lie in the file."""
        offset, count = self.symbol_table
        if not offset or not count:
            return []
        strings = self.strings()
        table = self.read(offset, SYMBOL_SIZE * count)
        found, index = [], 0
        while index < count:
            at = SYMBOL_SIZE * index
            short, value, number, kind, storage, auxiliary = struct.unpack_from("<8sIhHBB", table, at)
            if short[:4] == b"\0\0\0\0":
                name = self.string(strings, struct.unpack_from("<I", short, 4)[0])
            else:
                name = short.rstrip(b"\0").decode("utf-8", "replace")
            section = self.sections[number - 1] if 0 < number <= len(self.sections) else None
            rva = section.virtual_address + value if section else None
            found.append(Symbol(name, rva, section, storage, kind))
            index += 1 + auxiliary
        return found

    def dos_stub(self):
        """(file offset, size) of the DOS stub: the bytes between the DOS header and the PE signature."""
        return DOS_HEADER_SIZE, self.pe_offset - DOS_HEADER_SIZE


def from_bytes(data, name="the image", machine=None):
    """The checked headers of the PE32+ image that is all of data."""
    return PeImage(_read_bytes(data), len(data), name, machine)


def from_file(path, name=None, machine=None):
    """The checked headers of the PE32+ image at path, reading only its
    headers and signature table; what else it holds is read on request, each
    time from the file. PeError if it is not one, or cannot be read."""
    name = path if name is None else name

    def read_at(offset, length):
        try:
            # Checked before the open too: opening a FIFO would wait for a writer.
            if not stat.S_ISREG(os.stat(path).st_mode):
                raise PeError(f"{name} is not a regular file")
            with open(path, "rb") as file:
                info = os.fstat(file.fileno())
                if not stat.S_ISREG(info.st_mode):
                    raise PeError(f"{name} is not a regular file")
                if size is not None and info.st_size != size:
                    raise PeError(f"{name} is cut short: it changed while it was read")
                file.seek(offset)
                return file.read(length)
        except OSError as error:
            raise PeError(f"cannot read {name}: {describe_os_error(error)}") from None

    size = None
    try:
        info = os.stat(path)
    except OSError as error:
        raise PeError(f"cannot read {name}: {describe_os_error(error)}") from None
    if not stat.S_ISREG(info.st_mode):
        raise PeError(f"{name} is not a regular file")
    size = info.st_size
    return PeImage(read_at, size, name, machine)


def describe_os_error(error):
    """An OSError as the end of a sentence: "no such file or directory"."""
    reason = error.strerror or str(error)
    return reason[:1].lower() + reason[1:]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", metavar="FILE", help="the image to check")
    parser.add_argument("--machine", choices=sorted(MACHINES), help="the machine the image must be built for")
    parser.add_argument("--name", help="the image's name in the message (default: FILE)")
    args = parser.parse_args(argv)
    try:
        image = from_file(args.file, args.name, MACHINES.get(args.machine))
    except PeError as error:
        print(f"pe_image: {error}", file=sys.stderr)
        return 1
    print(f"machine 0x{image.machine:04X}")
    print(f"magic 0x{image.magic:X}")
    print(f"subsystem {image.subsystem}")
    print(f"image_base 0x{image.image_base:X}")
    print(f"size_of_headers {image.size_of_headers}")
    print(f"signatures {image.signatures}")
    for section in image.sections:
        print(f"section {section.name} {section.raw_offset} {section.raw_size}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
