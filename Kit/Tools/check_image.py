#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""A firmware image is what a loader and a shipped product need.

    check_image.py --image IMAGE --twin DEBUG_TWIN --subsystem IMAGE_SUBSYSTEM_...
                   --version X.Y.Z

The check each efi_module() registers as images.<Name>.Headers, on the image
and its debug twin, both read by the kit's PE reader (pe_image):

The shipped image: x86-64 PE32+ of the module's subsystem and of the project's
version (MajorImageVersion X, MinorImageVersion Y), relocatable (dynamic base,
relocations not stripped), importing nothing, without symbols or debug
sections. Its debug directory may hold only the entry lld-link /Brepro writes
(type Repro: no data, its time stamp field is the content hash); anything else,
such as a CodeView entry naming a debug file, fails. The entry point:
AddressOfEntryPoint is _ModuleEntryPoint as the debug twin's symbol table
places it, and the twin carries the same code at the same address, so that
symbol holds for the shipped image too.

What the header promises the firmware, in the image and in its twin: NX_COMPAT
tells it that the image never writes its own code and never runs data, so that
it may map code read-only and everything else non-executable. That only works
page by page, so the image must let it: SectionAlignment is 4096 (one page: a
smaller alignment puts code and data in one page, a larger one asks for
boundaries that a firmware placing images on 4096-byte pages does not keep),
no section is both writable and executable, only code sections are
executable, and the entry point lies in an executable section. lld-link's
defaults give all of it; a linker flag (/section:.text,rwe, /nxcompat:no,
/align:512) would change it without any other test noticing.

The module also holds the rule of images.All.BaseRelocations (every absolute
address has its base relocation: base_relocation_findings()) and the one
comparison of a shipped image's code with its twin's (code_differences()).

Exit status: 0 the image passed, 1 it did not (each failure on its own line,
then what the headers hold), 2 usage errors.
"""

import argparse
import re
import struct
import sys

if __package__:  # imported as Tools.check_image
    from . import pe_image
else:  # run as a command: this file's folder is the first on the path
    import pe_image

PAGE = 4096
SUBSYSTEMS = {"IMAGE_SUBSYSTEM_EFI_APPLICATION": 10, "IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER": 11,
              "IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER": 12, "IMAGE_SUBSYSTEM_EFI_ROM": 13}
ENTRY_SYMBOL = "_ModuleEntryPoint"


def alignment_finding(alignment):
    """Why a SectionAlignment is not the one page it must be, or None."""
    if alignment == PAGE:
        return None
    if alignment < PAGE:
        why = "code and data could share a page"
    elif alignment & (alignment - 1):
        why = "it is not a power of two, as an alignment must be"
    else:
        why = (f"the firmware places an image on 4096-byte pages, so its sections would not lie on the "
               f"{alignment}-byte boundaries it declares")
    return f"SectionAlignment {alignment}, not {PAGE}: {why}"


def promise_findings(image, label):
    """What the headers of `image` promise the firmware and do not keep, each
    finding starting with label ("the image", "the debug twin")."""
    found = []
    alignment = alignment_finding(image.section_alignment)
    if alignment:
        found.append(alignment)
    if not image.dll_characteristics & pe_image.NX_COMPAT:
        found.append("no IMAGE_DLL_CHARACTERISTICS_NX_COMPAT: the firmware may not map data non-executable")
    for section in image.sections:
        if section.executable and section.writable:
            found.append(f"section {section.name} is writable and executable (0x{section.characteristics:X})")
        if section.executable and not section.code:
            found.append(f"section {section.name} is executable but holds no code (0x{section.characteristics:X})")
    home = image.section_at(image.entry_point)
    if home is None:
        found.append(f"AddressOfEntryPoint 0x{image.entry_point:x} lies in no section")
    elif not home.executable:
        found.append(f"AddressOfEntryPoint 0x{image.entry_point:x} lies in {home.name}, which is not executable")
    return [f"{label}: {finding}" for finding in found]


def code_differences(image, twin):
    """The names of the code sections (code or executable) that the shipped
    image and its twin do not hold alike: at the same address, of the same
    size, with the same bytes as loaded. Empty when the twin's code is the
    image's, so that the twin's symbols and instructions describe the image."""
    def code(of):
        # Bytes past the stored ones load as zeros: trailing zeros are alike.
        return {section.name: (section.virtual_address, section.virtual_size, of.stored(section).rstrip(b"\0"))
                for section in of.sections if section.code or section.executable}
    ours, theirs = code(image), code(twin)
    return sorted(name for name in ours.keys() | theirs.keys() if ours.get(name) != theirs.get(name))


def entry_symbol(twin):
    """The address of the code symbol _ModuleEntryPoint in the twin's symbol table, or None."""
    for symbol in twin.symbols():
        if (symbol.name == ENTRY_SYMBOL and symbol.storage_class == pe_image.SYM_CLASS_EXTERNAL
                and symbol.section is not None and symbol.section.code):
            return symbol.rva
    return None


def header_findings(image, twin, subsystem, version):
    """Every failure of the shipped image and its debug twin (checked
    PeImages) against the rules above; subsystem: its number; version: (major, minor)."""
    found = []
    major, minor = version
    expected = [
        ("Machine", "IMAGE_FILE_MACHINE_AMD64", image.machine == pe_image.MACHINES["x64"], f"0x{image.machine:04X}"),
        ("Subsystem", next((n for n, v in SUBSYSTEMS.items() if v == subsystem), subsystem),
         image.subsystem == subsystem, image.subsystem),
        ("MajorImageVersion", major, image.image_version[0] == major, image.image_version[0]),
        ("MinorImageVersion", minor, image.image_version[1] == minor, image.image_version[1]),
        ("IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE", None, image.dll_characteristics & pe_image.DYNAMIC_BASE,
         f"DllCharacteristics 0x{image.dll_characteristics:X}"),
        ("ImportTableSize", "0x0", image.directory(pe_image.IMPORT)[1] == 0,
         f"0x{image.directory(pe_image.IMPORT)[1]:X}"),
        ("IATSize", "0x0", image.directory(pe_image.IAT)[1] == 0, f"0x{image.directory(pe_image.IAT)[1]:X}"),
        ("DelayImportDescriptorSize", "0x0", image.directory(pe_image.DELAY_IMPORT)[1] == 0,
         f"0x{image.directory(pe_image.DELAY_IMPORT)[1]:X}"),
        ("PointerToSymbolTable", "0x0", image.symbol_table[0] == 0, f"0x{image.symbol_table[0]:X}"),
        ("SymbolCount", 0, image.symbol_table[1] == 0, image.symbol_table[1]),
    ]
    for name, value, holds, actual in expected:
        if not holds:
            what = name if value is None else f"{name}: {value}"
            found.append(f"missing: {what} (it has {actual})")
    # Relocatable: dynamic base (above) and relocations not stripped. That
    # every absolute address has its relocation is images.All.BaseRelocations'.
    if image.characteristics & pe_image.RELOCS_STRIPPED:
        found.append("relocations stripped: the image can only be loaded at its ImageBase")
    debug_sections = [section.name for section in image.sections if section.name.startswith(".debug")]
    if debug_sections:
        found.append("debug sections: " + " ".join(debug_sections))
    for entry in image.debug_entries():
        if entry.type != pe_image.DEBUG_TYPE_REPRO:
            kind = pe_image.DEBUG_TYPE_NAMES.get(entry.type, "unknown")
            found.append(f"debug directory entry Type: {kind} (0x{entry.type:X})")

    symbol = entry_symbol(twin)
    if symbol is None:
        found.append(f"{twin.name} has no code symbol {ENTRY_SYMBOL}")
    elif symbol != image.entry_point:
        found.append(f"AddressOfEntryPoint 0x{image.entry_point:x}, but {ENTRY_SYMBOL} is at 0x{symbol:x}")
    found += promise_findings(image, "the image")
    found += promise_findings(twin, "the debug twin")
    if twin.entry_point != image.entry_point or twin.image_base != image.image_base:
        found.append(f"the debug twin's entry 0x{twin.entry_point:x} (base 0x{twin.image_base:X}) differs")
    if twin.image_version != (major, minor):
        found.append(f"the debug twin's version {twin.image_version[0]}.{twin.image_version[1]} is not "
                     f"{major}.{minor}")
    for name in code_differences(image, twin):
        found.append(f"the debug twin's {name} differs from the image's: its symbols do not describe it")
    return found


def describe(image):
    """What the headers hold, for the reader of a failure."""
    lines = [f"  Machine 0x{image.machine:04X}, Magic 0x{image.magic:X}, Subsystem {image.subsystem}, "
             f"ImageVersion {image.image_version[0]}.{image.image_version[1]}",
             f"  ImageBase 0x{image.image_base:X}, SizeOfImage 0x{image.size_of_image:X}, "
             f"SectionAlignment {image.section_alignment}, AddressOfEntryPoint 0x{image.entry_point:x}",
             f"  Characteristics 0x{image.characteristics:X}, DllCharacteristics 0x{image.dll_characteristics:X}, "
             f"symbol table at 0x{image.symbol_table[0]:X} ({image.symbol_table[1]} symbols)"]
    for index, (rva, size) in enumerate(image.directories):
        if size:
            lines.append(f"  data directory {index} ({pe_image.DIRECTORY_NAMES[index]}): 0x{rva:X}, {size} bytes")
    for section in image.sections:
        lines.append(f"  section {section.name}: +0x{section.virtual_address:x}, 0x{section.virtual_size:x} bytes, "
                     f"Characteristics 0x{section.characteristics:X}")
    return lines


# The base relocations: every image can be loaded at any address.

def embedded_images(stored):
    """(start, end) of each well-formed PE image inside the bytes stored."""
    found, start = [], stored.find(b"MZ")
    while start != -1:
        try:
            inner = pe_image.from_bytes(memoryview(stored)[start:], "the embedded image")
        except pe_image.PeError:
            start = stored.find(b"MZ", start + 1)
            continue
        end = max([inner.size_of_headers] + [s.raw_offset + s.raw_size for s in inner.sections])
        found.append((start, start + end))
        start = stored.find(b"MZ", start + end)
    return found


def relocation_targets(image):
    """(addresses the DIR64 entries name, findings) of the image's base relocation table."""
    found, targets = [], set()
    rva, size = image.directory(pe_image.BASE_RELOCATION)
    if size == 0:
        return targets, found
    if image.section_at(rva, size) is None:
        return targets, [f"its base relocation table (+0x{rva:x}, {size} bytes) lies in no section"]
    _, table = image.base_relocation_table()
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
            if kind == pe_image.REL_ABSOLUTE:
                continue
            if kind != pe_image.REL_DIR64:
                found.append(f"base relocation of type {kind} at +0x{target:x}: only DIR64 belongs in an "
                             "x86-64 image")
                continue
            section = image.section_at(target, 8)
            if section is None:
                found.append(f"base relocation at +0x{target:x} lies in no loaded section")
                continue
            if section.discardable:
                found.append(f"base relocation at +0x{target:x} lies in {section.name}, a discardable section "
                             "that is not loaded")
                continue
            (value,) = struct.unpack("<Q", image.read_rva(target, 8))
            if not image.image_base <= value <= image.image_base + image.size_of_image:
                found.append(f"base relocation at +0x{target:x} names 0x{value:x}, which is not an address "
                             "inside the image")
            targets.add(target)
        position += length
    return targets, found


def base_relocation_findings(image):
    """Why the image (a checked PeImage) cannot be loaded at any address: not
    stripped of its relocations and dynamic base; a table, if there is one,
    well formed, of DIR64 entries on addresses inside the image; and no 8
    bytes of a loaded section, at any offset, that hold an address inside the
    image without an entry (but those of another image carried as data)."""
    found = []
    if image.characteristics & pe_image.RELOCS_STRIPPED:
        found.append("IMAGE_FILE_RELOCS_STRIPPED: it can only be loaded at its ImageBase")
    if not image.dll_characteristics & pe_image.DYNAMIC_BASE:
        found.append("no DYNAMIC_BASE: it does not let the firmware place it elsewhere")
    targets, table_findings = relocation_targets(image)
    found += table_findings
    low, high = image.image_base, image.image_base + image.size_of_image
    for section in image.sections:
        if section.discardable:
            continue
        stored = image.stored(section)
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


def parse_version(text):
    match = re.fullmatch(r"([0-9]+)\.([0-9]+)(\.[0-9]+)?", text)
    if not match:
        raise argparse.ArgumentTypeError(f"'{text}' is not a version X.Y.Z")
    return int(match.group(1)), int(match.group(2))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--image", required=True, help="the shipped image (.efi)")
    parser.add_argument("--twin", required=True, help="its debug twin")
    parser.add_argument("--subsystem", required=True, choices=sorted(SUBSYSTEMS), help="the module's subsystem")
    parser.add_argument("--version", required=True, type=parse_version, help="the project's version, X.Y.Z")
    args = parser.parse_args(argv)
    try:
        image = pe_image.from_file(args.image)
        twin = pe_image.from_file(args.twin)
        found = header_findings(image, twin, SUBSYSTEMS[args.subsystem], args.version)
    except pe_image.PeError as error:
        print(f"{args.image}:\n  {error}", file=sys.stderr)
        return 1
    if found:
        print(f"{args.image}:", file=sys.stderr)
        for finding in found:
            print(f"  {finding}", file=sys.stderr)
        print("headers:", file=sys.stderr)
        print("\n".join(describe(image)), file=sys.stderr)
        return 1
    print(f"{args.image}: headers, promises and entry point as they must be")
    return 0


if __name__ == "__main__":
    sys.exit(main())
