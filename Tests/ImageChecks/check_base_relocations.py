#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every image can be loaded at any address: its base relocations are complete.

    check_base_relocations.py <image directory>

A firmware loads an image wherever it finds room and then adds the distance
from the image's ImageBase to every absolute address the base relocation table
names. An image needs that table only if it holds absolute addresses: code that
reaches its data RIP-relative holds none (Quellan and Borvik have no table),
a table of pointers holds one per entry (Vornak's). So "has a relocation
table" is not the rule; this is, for every shipped image (<dir>/*.efi) and
debug twin (<dir>/debug/*.efi):

  - the file header does not say IMAGE_FILE_RELOCS_STRIPPED and the optional
    header says DYNAMIC_BASE: the linker kept the base relocations (lld-link
    writes one for every absolute address it resolves, unless /fixed, which
    sets that flag), and the firmware may place the image anywhere;
  - a base relocation table, if there is one, lies inside one section; its
    blocks are well formed (page-aligned, at least their 8-byte header, an
    even size, inside the table); each entry is DIR64 (an absolute 64-bit
    address) or ABSOLUTE (a block's padding), and each DIR64 names 8 bytes of a
    loaded section that hold an address inside the image;
  - every 8 bytes of a loaded section (every section but the discardable ones:
    .reloc and the twin's .debug_*, which no code reads) that hold an address
    inside the image, at any offset, are named by a DIR64 entry. This is what
    makes "no table" a checked claim: an image without one holds no absolute
    address that would need one, and an image whose table lost an entry is
    caught at that entry. The bytes of another PE image that this one
    carries as data (VornakLauncher embeds Vornak.efi) are skipped: they hold
    that image's addresses at its own ImageBase, which its own loader
    relocates. Any other chance match of 8 bytes with an address of the image
    is rare (its upper 32 bits are those of ImageBase); if it happens, the
    finding names it.

Each finding names the file and the offset from the image base. Used by the
ctest images.All.BaseRelocations.

Exit status: 0 every image passed, 1 some did not (or no image found).
"""

import argparse
import glob
import os
import struct
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from Tools import pe_image  # noqa: E402  (the tools' PE reader)

RELOCS_STRIPPED = 0x0001
DYNAMIC_BASE = 0x0040
DISCARDABLE = 0x02000000
BASE_RELOCATION_DIRECTORY = 5
ABSOLUTE, DIR64 = 0, 10
PAGE = 4096


def section_at(image, rva, length=1):
    """The section whose memory holds rva .. rva + length, or None."""
    for section in image.sections:
        if section.virtual_address <= rva and rva + length <= section.virtual_address + section.virtual_size:
            return section
    return None


def read(data, section, rva, length):
    """The bytes at rva of section as loaded (zeros past its file bytes)."""
    start = rva - section.virtual_address
    stored = data[section.raw_offset:section.raw_offset + min(section.raw_size, section.virtual_size)]
    return stored[start:start + length].ljust(length, b"\0")


def relocation_targets(image, data):
    """(RVAs of the DIR64 entries, findings) of the image's base relocation table."""
    found, targets = [], set()
    directories = image.directories
    if len(directories) <= BASE_RELOCATION_DIRECTORY or directories[BASE_RELOCATION_DIRECTORY][1] == 0:
        return targets, found
    rva, size = directories[BASE_RELOCATION_DIRECTORY]
    home = section_at(image, rva, size)
    if home is None:
        return targets, [f"its base relocation table (+0x{rva:x}, {size} bytes) lies in no section"]
    table = read(data, home, rva, size)
    position = 0
    while position < size:
        if position + 8 > size:
            found.append(f"its base relocation table ends inside a block header at +0x{rva + position:x}")
            break
        page, length = struct.unpack_from("<II", table, position)
        if length < 8 or length % 2 or position + length > size:
            found.append(f"the base relocation block at +0x{rva + position:x} is {length} bytes: "
                         f"not an even size of 8 to {size - position}")
            break
        if page % PAGE:
            found.append(f"the base relocation block at +0x{rva + position:x} names page +0x{page:x}, "
                         "which is not page-aligned")
        for at in range(position + 8, position + length, 2):
            (entry,) = struct.unpack_from("<H", table, at)
            kind, target = entry >> 12, page + (entry & 0xFFF)
            if kind == ABSOLUTE:
                continue
            if kind != DIR64:
                found.append(f"base relocation of type {kind} at +0x{target:x}: only DIR64 belongs in an "
                             "x86-64 image")
                continue
            section = section_at(image, target, 8)
            if section is None or section.characteristics & DISCARDABLE:
                found.append(f"base relocation at +0x{target:x} lies in no loaded section")
                continue
            (value,) = struct.unpack("<Q", read(data, section, target, 8))
            if not image.image_base <= value <= image.image_base + image.size_of_image:
                found.append(f"base relocation at +0x{target:x} names 0x{value:x}, which is not an address "
                             "inside the image")
            targets.add(target)
        position += length
    return targets, found


def embedded_images(stored):
    """(start, end) of each well-formed PE image inside the bytes stored."""
    found, start = [], stored.find(b"MZ")
    while start != -1:
        try:
            inner = pe_image.from_bytes(bytes(stored[start:]), "the embedded image")
        except pe_image.PeError:
            start = stored.find(b"MZ", start + 1)
            continue
        end = max([inner.size_of_headers] + [s.raw_offset + s.raw_size for s in inner.sections])
        found.append((start, start + end))
        start = stored.find(b"MZ", start + end)
    return found


def check(data, name):
    """The findings of the image that is all of data."""
    image = pe_image.from_bytes(data, name, pe_image.MACHINES["x64"])
    found = []
    if image.characteristics & RELOCS_STRIPPED:
        found.append("IMAGE_FILE_RELOCS_STRIPPED: it can only be loaded at its ImageBase")
    if not image.dll_characteristics & DYNAMIC_BASE:
        found.append("no DYNAMIC_BASE: it does not let the firmware place it elsewhere")
    targets, table_findings = relocation_targets(image, data)
    found += table_findings
    low, high = image.image_base, image.image_base + image.size_of_image
    for section in image.sections:
        if section.characteristics & DISCARDABLE:
            continue
        stored = data[section.raw_offset:section.raw_offset + min(section.raw_size, section.virtual_size)]
        skipped = embedded_images(stored)
        for offset in range(len(stored) - 7):
            if any(start <= offset < end for start, end in skipped):
                continue
            (value,) = struct.unpack_from("<Q", stored, offset)
            rva = section.virtual_address + offset
            if low <= value <= high and rva not in targets:
                found.append(f"{section.name} +0x{rva:x} holds the address 0x{value:x} with no base relocation: "
                             "loaded elsewhere, it would still point into the image at its ImageBase")
    return found


def images(directory):
    return sorted(glob.glob(os.path.join(directory, "*.efi"))) + \
        sorted(glob.glob(os.path.join(directory, "debug", "*.efi")))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("directory", help="the image directory (build/images)")
    args = parser.parse_args(argv)
    paths = images(args.directory)
    if not paths:
        print(f"base relocations: no images in {args.directory}", file=sys.stderr)
        return 1
    failed = 0
    for path in paths:
        name = os.path.relpath(path, args.directory)
        try:
            with open(path, "rb") as file:
                found = check(file.read(), name)
        except (OSError, pe_image.PeError) as error:
            found = [str(error)]
        if not found:
            print(f"{name}: loadable at any address")
            continue
        failed += 1
        for finding in found:
            print(f"  {name}: {finding}")
    if failed:
        print(f"{failed} of {len(paths)} images cannot be loaded at any address")
        return 1
    print(f"{len(paths)} images loadable at any address")
    return 0


if __name__ == "__main__":
    sys.exit(main())
