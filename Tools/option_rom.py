#!/usr/bin/env python3
"""Pack an x86-64 EFI driver into a PCI expansion ROM image, or describe one.

    option_rom.py [--vendor-id 8086] [--device-id 100E] [--class-code 020000]
                  [--revision 0] -o OUT.rom DRIVER.efi
    option_rom.py --describe ROM

The ROM holds one image, marked as the last one:

    0x00  EFI ROM header (26 bytes)
          0x00 u16 0xAA55            ROM signature
          0x02 u16 initialization size, 512-byte units (the whole image)
          0x04 u32 0x0EF1            EFI signature
          0x08 u16 EFI subsystem     the driver's (11 boot service, 12 runtime)
          0x0A u16 machine type      0x8664 (x64)
          0x0C u16 compression type  0 (none)
          0x0E 8 bytes reserved      0
          0x16 u16 offset of the EFI image
          0x18 u16 offset of the PCI data structure
    0x1C  PCI data structure "PCIR" (PCI 3.0 layout, 28 bytes, DWORD aligned)
          0x00 "PCIR", 0x04 u16 vendor ID, 0x06 u16 device ID,
          0x08 u16 device list offset (0: none), 0x0A u16 length (28),
          0x0C u8 revision (3), 0x0D 3 bytes class code (programming interface,
          subclass, base class), 0x10 u16 image length (512-byte units),
          0x12 u16 code revision, 0x14 u8 code type (3: EFI),
          0x15 u8 indicator (bit 7: last image), 0x16 u16 maximum run-time
          length, 0x18 u16 configuration utility offset, 0x1A u16 DMTF CLP
          entry offset (all three 0: none)
    0x40  the EFI image, byte for byte
          zero padding to a multiple of 512 bytes; the image's last byte makes
          all its bytes sum to 0 modulo 256, as legacy ROM scans expect

The PCIR vendor and device IDs are meant to be those of the device whose ROM
carries the image (PCI firmware rules); give the device's own. IDs and the
class code are hexadecimal, with or without 0x. The output is a function of the
inputs only: the same driver and options give the same bytes.

Exit status: 0 done, 1 the input is not something this tool packs (e.g. an
EFI application, a 32-bit image) or the ROM is malformed, 2 usage errors.
"""

import argparse
import os
import struct
import sys

ROM_SIGNATURE = 0xAA55
EFI_SIGNATURE = 0x0EF1
PCIR_SIGNATURE = b"PCIR"
BLOCK = 512

ROM_HEADER = struct.Struct("<HHIHHH8sHH")  # 26 bytes, fields as listed above
PCIR = struct.Struct("<4sHHHHB3sHHBBHHH")  # 28 bytes
PCIR_OFFSET = 0x1C
PCIR_REVISION = 3
IMAGE_OFFSET = 0x40  # past the PCIR, 16-byte aligned

CODE_TYPE_EFI = 3
LAST_IMAGE = 0x80
MACHINE_X64 = 0x8664
SUBSYSTEMS = {
    10: "EFI application",
    11: "EFI boot service driver",
    12: "EFI runtime driver",
    13: "EFI ROM",
}
DRIVER_SUBSYSTEMS = (11, 12)
PE32_PLUS = 0x20B

assert ROM_HEADER.size == 26 and PCIR.size == 28
assert PCIR_OFFSET % 4 == 0 and PCIR_OFFSET >= ROM_HEADER.size
assert IMAGE_OFFSET >= PCIR_OFFSET + PCIR.size


class RomError(Exception):
    """The input cannot be packed, or the ROM cannot be read."""


def driver_subsystem(image, name="the image"):
    """The EFI subsystem of an x86-64 PE32+ driver; RomError for anything else."""

    def field(fmt, offset, what):
        if offset + struct.calcsize(fmt) > len(image):
            raise RomError(f"{name} is not a PE image: it ends before its {what}")
        return struct.unpack_from(fmt, image, offset)[0]

    if image[:2] != b"MZ":
        raise RomError(f"{name} is not a PE image: no MZ signature")
    pe = field("<I", 0x3C, "PE header offset")
    if field("<4s", pe, "PE signature") != b"PE\0\0":
        raise RomError(f"{name} is not a PE image: no PE signature at 0x{pe:X}")
    machine = field("<H", pe + 4, "machine type")
    if machine != MACHINE_X64:
        raise RomError(f"{name} is built for machine type 0x{machine:04X}; this ROM carries x64 (0x8664) images")
    optional = pe + 24
    if field("<H", optional, "optional header") != PE32_PLUS:
        raise RomError(f"{name} is not PE32+")
    subsystem = field("<H", optional + 68, "subsystem")
    if subsystem not in DRIVER_SUBSYSTEMS:
        kind = SUBSYSTEMS.get(subsystem)
        what = f"an {kind} (subsystem {subsystem})" if kind else f"of subsystem {subsystem}"
        raise RomError(f"{name} is {what}, not a driver: an option ROM carries "
                       "a boot service (11) or runtime (12) driver")
    return subsystem


def pack(image, vendor_id=0x8086, device_id=0x100E, class_code=0x020000, revision=0, name="the image"):
    """The bytes of a one-image PCI expansion ROM holding the EFI driver `image`."""
    for value, bits, what in ((vendor_id, 16, "vendor ID"), (device_id, 16, "device ID"),
                              (class_code, 24, "class code"), (revision, 16, "code revision")):
        if not 0 <= value < 1 << bits:
            raise RomError(f"{what} 0x{value:X} does not fit in {bits} bits")
    subsystem = driver_subsystem(image, name)
    # One byte past the image at least, for the checksum.
    blocks = -(-(IMAGE_OFFSET + len(image) + 1) // BLOCK)
    if blocks > 0xFFFF:
        raise RomError(f"{name} is too large for an expansion ROM image ({len(image)} bytes)")
    header = ROM_HEADER.pack(ROM_SIGNATURE, blocks, EFI_SIGNATURE, subsystem, MACHINE_X64, 0,
                             bytes(8), IMAGE_OFFSET, PCIR_OFFSET)
    pcir = PCIR.pack(PCIR_SIGNATURE, vendor_id, device_id, 0, PCIR.size, PCIR_REVISION,
                     class_code.to_bytes(3, "little"), blocks, revision, CODE_TYPE_EFI, LAST_IMAGE, 0, 0, 0)
    rom = bytearray(blocks * BLOCK)
    rom[0:len(header)] = header
    rom[PCIR_OFFSET:PCIR_OFFSET + len(pcir)] = pcir
    rom[IMAGE_OFFSET:IMAGE_OFFSET + len(image)] = image
    rom[-1] = -sum(rom) & 0xFF
    return bytes(rom)


def describe(rom):
    """The images of an expansion ROM, one dict each, in order."""
    images = []
    start = 0
    while True:
        if start + ROM_HEADER.size > len(rom):
            raise RomError(f"the ROM ends inside the header of image {len(images)} at 0x{start:X}")
        signature, init_blocks, efi, subsystem, machine, compression, _, image_offset, pcir_offset = \
            ROM_HEADER.unpack_from(rom, start)
        if signature != ROM_SIGNATURE:
            raise RomError(f"no ROM signature 0xAA55 at 0x{start:X}")
        if start + pcir_offset + PCIR.size > len(rom):
            raise RomError(f"the PCI data structure of image {len(images)} lies past the ROM's end")
        (pcir, vendor, device, _, length, pcir_revision, class_bytes, blocks, revision, code_type,
         indicator, _, _, _) = PCIR.unpack_from(rom, start + pcir_offset)
        if pcir != PCIR_SIGNATURE:
            raise RomError(f"no PCIR signature at 0x{start + pcir_offset:X}")
        entry = {
            "offset": start, "vendor_id": vendor, "device_id": device,
            "class_code": int.from_bytes(class_bytes, "little"), "revision": revision,
            "code_type": code_type, "last": bool(indicator & LAST_IMAGE),
            "bytes": blocks * BLOCK, "checksum": sum(rom[start:start + blocks * BLOCK]) & 0xFF,
        }
        if code_type == CODE_TYPE_EFI and efi == EFI_SIGNATURE:
            entry.update(subsystem=subsystem, machine=machine, compression=compression,
                         image_offset=image_offset, initialization_bytes=init_blocks * BLOCK)
        images.append(entry)
        if entry["last"] or blocks == 0:
            return images
        start += blocks * BLOCK


def describe_text(rom):
    lines = []
    for index, image in enumerate(describe(rom)):
        kind = "EFI" if image["code_type"] == CODE_TYPE_EFI else f"code type {image['code_type']}"
        lines.append(
            f"image {index} at 0x{image['offset']:X}: {kind}, {image['bytes']} bytes"
            f"{', last' if image['last'] else ''}, checksum {'ok' if image['checksum'] == 0 else 'not zero'}")
        lines.append(f"  PCI {image['vendor_id']:04X}:{image['device_id']:04X}, class "
                     f"{image['class_code']:06X}, code revision {image['revision']}")
        if "subsystem" in image:
            lines.append(
                f"  {SUBSYSTEMS.get(image['subsystem'], 'subsystem %d' % image['subsystem'])}, machine "
                f"0x{image['machine']:04X}, compression {image['compression']}, EFI image at "
                f"0x{image['image_offset']:X}")
    return "\n".join(lines)


def hexadecimal(text):
    try:
        return int(text, 16)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a hexadecimal number: {text}") from None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input", metavar="FILE", help="the EFI driver to pack (or, with --describe, the ROM)")
    parser.add_argument("-o", "--output", metavar="ROM", help="the ROM file to write")
    parser.add_argument("--vendor-id", type=hexadecimal, default=0x8086, help="PCI vendor ID (default 8086)")
    parser.add_argument("--device-id", type=hexadecimal, default=0x100E, help="PCI device ID (default 100E: e1000)")
    parser.add_argument("--class-code", type=hexadecimal, default=0x020000,
                        help="PCI class code (default 020000: Ethernet controller)")
    parser.add_argument("--revision", type=int, default=0, help="revision of the code (default 0)")
    parser.add_argument("--describe", action="store_true", help="print the layout of the ROM FILE")
    args = parser.parse_args(argv)
    if not args.describe and not args.output:
        parser.error("-o ROM is needed to pack")
    try:
        with open(args.input, "rb") as source:
            data = source.read()
        if args.describe:
            print(describe_text(data))
            return 0
        rom = pack(data, args.vendor_id, args.device_id, args.class_code, args.revision, args.input)
        temporary = args.output + ".tmp"
        with open(temporary, "wb") as target:
            target.write(rom)
        os.replace(temporary, args.output)
        return 0
    except (OSError, RomError) as error:
        print(f"option_rom: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
