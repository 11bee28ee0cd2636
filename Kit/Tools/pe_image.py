#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Read and check the headers of a PE32+ image (Python standard library only).

    pe_image.py [--machine x64] [--name NAME] FILE

The one PE reader of the tools: the option ROM packer, scripts/sign, the
debug helpers and the Secure Boot tests read images through it. It checks, in
this order, and refuses with one sentence naming the first fault:

  - the DOS header: "MZ", and e_lfanew (the PE header's offset) inside the file;
  - the PE signature "PE\\0\\0" at e_lfanew and the COFF header after it;
  - the machine type, when the caller asks for one (--machine x64: 0x8664);
  - the optional header: magic 0x20B (PE32+), long enough for its fixed fields
    and the data directories it declares, inside the file;
  - the section table inside the file and inside SizeOfHeaders, the headers
    (SizeOfHeaders) inside the file, and each section's bytes in the file
    (PointerToRawData + SizeOfRawData) inside the file;
  - the attribute certificate table (the Authenticode signatures) inside the
    file, entry by entry.

Only the headers are read, never the whole file. On success the command prints
what it read, one "name value" line each (machine, magic, subsystem,
image_base, size_of_headers, signatures, then "section NAME OFFSET SIZE" per
section); scripts/sign reads it.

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
SECURITY_DIRECTORY = 4  # the attribute certificate table: a file offset, not an RVA
FIRST_READ = 4096

Section = collections.namedtuple("Section", "name virtual_address virtual_size raw_offset raw_size characteristics")


class PeError(ValueError):
    """The file is not a well-formed PE32+ image (of the machine asked for)."""


class _Short(Exception):
    """The headers need more of the file than was read (internal)."""

    def __init__(self, needed):
        super().__init__(needed)
        self.needed = needed


class PeImage:
    """What the headers of a PE32+ image say, checked against the file's size."""

    def __init__(self, head, size, name="the image", machine=None):
        """head: the file's first bytes (at least its headers, or all of it);
        size: the file's size. PeError if the image is not well formed."""
        self.name = name
        self.size = size

        def need(end, what):
            if end > size:
                raise PeError(f"{name} is cut short: it ends inside its {what} "
                              f"(at byte {size:,}; the {what} ends at byte {end:,})")
            if end > len(head):
                raise _Short(end)

        def at(fmt, offset):
            return struct.unpack_from(fmt, head, offset)

        if head[:2] != b"MZ":
            raise PeError(f"{name} is not a PE image: no MZ signature")
        need(DOS_HEADER_SIZE, "DOS header")
        (pe,) = at("<I", 0x3C)
        if pe < DOS_HEADER_SIZE:
            raise PeError(f"{name} is not a PE image: its PE header offset 0x{pe:X} lies inside its DOS header")
        if pe + 4 > size:
            raise PeError(f"{name} is not a PE image: its PE header offset 0x{pe:X} lies past its end "
                          f"at byte {size:,}")
        need(pe + 4, "PE signature")
        if head[pe:pe + 4] != b"PE\0\0":
            raise PeError(f"{name} is not a PE image: no PE signature at 0x{pe:X}")
        need(pe + 4 + COFF_HEADER_SIZE, "COFF header")
        self.pe_offset = pe
        self.machine, count, _, _, _, optional_size, self.characteristics = at("<HHIIIHH", pe + 4)
        if machine is not None and self.machine != machine:
            raise PeError(f"{name} is built for machine type 0x{self.machine:04X}, not "
                          f"{MACHINE_NAMES.get(machine, 'machine')} (0x{machine:04X})")
        optional = pe + 4 + COFF_HEADER_SIZE
        need(optional + 2, "optional header")
        (self.magic,) = at("<H", optional)
        if self.magic != PE32_PLUS:
            kind = " (PE32)" if self.magic == PE32 else ""
            raise PeError(f"{name} is not PE32+: its optional header magic is 0x{self.magic:X}{kind}, "
                          f"not 0x{PE32_PLUS:X}")
        if optional_size < OPTIONAL_FIXED_SIZE:
            raise PeError(f"{name} is not a PE image: its optional header is {optional_size} bytes, "
                          f"fewer than the {OPTIONAL_FIXED_SIZE} of a PE32+ one")
        need(optional + optional_size, "optional header")
        (self.image_base,) = at("<Q", optional + 24)
        (self.size_of_image,) = at("<I", optional + 56)
        (self.size_of_headers,) = at("<I", optional + 60)
        (self.subsystem, self.dll_characteristics) = at("<HH", optional + 68)
        (directories,) = at("<I", optional + 108)
        if OPTIONAL_FIXED_SIZE + 8 * directories > optional_size:
            raise PeError(f"{name} is not a PE image: its optional header declares {directories} data "
                          f"directories, more than its {optional_size} bytes hold")
        self.directories = [at("<II", optional + OPTIONAL_FIXED_SIZE + 8 * index)
                            for index in range(directories)]

        table = optional + optional_size
        table_end = table + SECTION_ENTRY_SIZE * count
        need(table_end, "section table")
        if self.size_of_headers > size:
            raise PeError(f"{name} is cut short: its headers (SizeOfHeaders) end at byte "
                          f"{self.size_of_headers:,}, past its end at byte {size:,}")
        if table_end > self.size_of_headers:
            raise PeError(f"{name} is not a PE image: its section table ends at byte {table_end:,}, "
                          f"past its headers (SizeOfHeaders {self.size_of_headers:,})")
        self.sections = []
        for index in range(count):
            entry = table + SECTION_ENTRY_SIZE * index
            label = head[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
            virtual_size, virtual_address, raw_size, raw_offset = at("<IIII", entry + 8)
            (characteristics,) = at("<I", entry + 36)
            if raw_size and raw_offset + raw_size > size:
                raise PeError(f"{name} is cut short: its section {label} ends at byte "
                              f"{raw_offset + raw_size:,}, past its end at byte {size:,}")
            self.sections.append(Section(label, virtual_address, virtual_size, raw_offset, raw_size,
                                         characteristics))

        # The attribute certificate table (the signatures) is named by its
        # file offset; from_bytes and from_file count its entries.
        self.signature_table = (0, 0)
        if len(self.directories) > SECURITY_DIRECTORY:
            self.signature_table = self.directories[SECURITY_DIRECTORY]
        offset, length = self.signature_table
        if length and offset + length > size:
            raise PeError(f"{name} is cut short: its signature table ends at byte {offset + length:,}, "
                          f"past its end at byte {size:,}")
        if length and offset < self.size_of_headers:
            raise PeError(f"{name} is not a PE image: its signature table starts at byte {offset:,}, "
                          "inside its headers")
        self.signatures = None

    def section(self, name):
        """The section of that name; PeError if there is none."""
        for section in self.sections:
            if section.name == name:
                return section
        raise PeError(f"{self.name} has no {name} section")

    def dos_stub(self):
        """(file offset, size) of the DOS stub: the bytes between the DOS header and the PE signature."""
        return DOS_HEADER_SIZE, self.pe_offset - DOS_HEADER_SIZE


def _signature_count(image, read_at):
    """The number of entries in the image's attribute certificate table, read
    with read_at(offset, length); PeError if an entry overruns the table."""
    offset, length = image.signature_table
    if length == 0:
        return 0
    table = read_at(offset, length)
    if len(table) < length:
        raise PeError(f"{image.name} is cut short: it changed while it was read")
    count = position = 0
    while position < length:
        if position + 8 > length:
            raise PeError(f"{image.name} is not a PE image: its signature table ends inside an entry's header")
        (entry,) = struct.unpack_from("<I", table, position)
        if entry < 8 or position + entry > length:
            raise PeError(f"{image.name} is not a PE image: signature {count + 1} of its signature table "
                          f"({entry:,} bytes) does not fit in the table ({length:,} bytes)")
        count += 1
        position += (entry + 7) & ~7
    return count


def from_bytes(data, name="the image", machine=None):
    """The checked headers of the PE32+ image that is all of data."""
    image = PeImage(data, len(data), name, machine)
    image.signatures = _signature_count(image, lambda offset, length: data[offset:offset + length])
    return image


def from_file(path, name=None, machine=None):
    """The checked headers of the PE32+ image at path, reading only its
    headers and signature table. PeError if it is not one, or cannot be read."""
    name = path if name is None else name
    try:
        # Checked before the open too: opening a FIFO would wait for a writer.
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise PeError(f"{name} is not a regular file")
        with open(path, "rb") as file:
            info = os.fstat(file.fileno())
            if not stat.S_ISREG(info.st_mode):
                raise PeError(f"{name} is not a regular file")
            head = file.read(FIRST_READ)
            while True:
                try:
                    image = PeImage(head, info.st_size, name, machine)
                    break
                except _Short as short:
                    more = file.read(short.needed - len(head))
                    if not more:
                        raise PeError(f"{name} is cut short: it changed while it was read") from None
                    head += more

            def read_at(offset, length):
                file.seek(offset)
                return file.read(length)

            image.signatures = _signature_count(image, read_at)
            return image
    except OSError as error:
        raise PeError(f"cannot read {name}: {describe_os_error(error)}") from None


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
