#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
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
class code are hexadecimal digits (0-9, A-F, a-f), with or without 0x: 1 to 4
for an ID, exactly 6 for the class code; the revision is decimal digits.
Nothing else is taken (no sign, blanks, "_" or digits of other scripts). The
output is a function of the inputs only: the same driver and options give the
same bytes.

The driver is checked by the tools' PE reader (Kit/Tools/pe_image.py): its
headers, machine, PE32+ magic and that its section table and sections lie in
the file. A driver larger than a ROM image can hold (65,535 blocks of 512
bytes) is refused from its size, before it is read; so is a ROM given to
--describe. Only regular files are read.

-o ROM names a regular file, replaced whole (it keeps its mode), or a new path
in an existing folder; never the driver itself, by whatever path (the ROM would
replace the driver). Anything else is refused and left alone: a directory,
a device (/dev/null), a FIFO, and a symbolic link, whatever it names: links
are not followed (/dev/stdout is one; replacing the file it leads to would
destroy what that file held). Give the file's own path instead. The ROM is
written to a temporary file of a unique name in the target's folder, then
renamed over the target; on any failure the temporary file is removed and
the target is as it was.

--describe checks each image before it prints anything: the ROM and PCIR
signatures, the PCIR length (24 bytes at least, 28 from PCIR revision 3) and
that the PCIR lies in its image, the image length (at least one block, inside
the file), for an EFI image its image offset and, uncompressed, the PE image
there. A checksum that is not zero is reported, not refused.

Exit status: 0 done, 1 the input is not something this tool packs (e.g. an
EFI application, a 32-bit image, a cut-short file), the ROM is malformed, or
a file cannot be read or written; 2 usage errors, an ID or class code that
is not hexadecimal or does not fit its field among them.
"""

import argparse
import os
import re
import signal
import stat
import struct
import sys
import tempfile

if __package__:  # imported as Tools.option_rom
    from . import pe_image
else:  # run as a command: this file's folder is the first on the path
    import pe_image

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
MAX_BLOCKS = 0xFFFF  # the 16-bit length fields, in 512-byte blocks
MAX_ROM = MAX_BLOCKS * BLOCK
MAX_DRIVER = MAX_ROM - IMAGE_OFFSET - 1  # headers before it, the checksum byte after it
PCIR_MINIMUM = 24  # the PCIR of revisions before 3 ends before the run-time length

assert ROM_HEADER.size == 26 and PCIR.size == 28
assert PCIR_OFFSET % 4 == 0 and PCIR_OFFSET >= ROM_HEADER.size
assert IMAGE_OFFSET >= PCIR_OFFSET + PCIR.size


class RomError(Exception):
    """The input cannot be packed, or the ROM cannot be read."""


def driver_subsystem(image, name="the image"):
    """The EFI subsystem of an x86-64 PE32+ driver; RomError for anything else."""
    try:
        subsystem = pe_image.from_bytes(image, name, MACHINE_X64).subsystem
    except pe_image.PeError as error:
        raise RomError(str(error)) from None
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
    if blocks > MAX_BLOCKS:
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
    """The images of an expansion ROM, one dict each, in order; RomError if
    an image is cut short or malformed."""
    images = []
    start = 0
    while True:
        index = len(images)
        if start + ROM_HEADER.size > len(rom):
            raise RomError(f"the ROM ends inside the header of image {index} at 0x{start:X}")
        signature, init_blocks, efi, subsystem, machine, compression, _, image_offset, pcir_offset = \
            ROM_HEADER.unpack_from(rom, start)
        if signature != ROM_SIGNATURE:
            raise RomError(f"no ROM signature 0xAA55 at 0x{start:X}")
        if start + pcir_offset + PCIR.size > len(rom):
            raise RomError(f"the PCI data structure of image {index} lies past the ROM's end")
        (pcir, vendor, device, _, length, pcir_revision, class_bytes, blocks, revision, code_type,
         indicator, _, _, _) = PCIR.unpack_from(rom, start + pcir_offset)
        if pcir != PCIR_SIGNATURE:
            raise RomError(f"no PCIR signature at 0x{start + pcir_offset:X}")
        least = PCIR.size if pcir_revision >= PCIR_REVISION else PCIR_MINIMUM
        if length < least:
            raise RomError(f"the PCI data structure of image {index} gives its length as {length} bytes; "
                           f"a revision {pcir_revision} one has {least} at least")
        size = blocks * BLOCK
        if blocks == 0:
            raise RomError(f"image {index} at 0x{start:X} gives its length as 0 blocks")
        if start + size > len(rom):
            raise RomError(f"image {index} at 0x{start:X} is cut short: its PCI data structure gives "
                           f"{size:,} bytes ({blocks} blocks of 512), the ROM ends {len(rom) - start:,} "
                           "bytes after its start")
        if pcir_offset + length > size:
            raise RomError(f"the PCI data structure of image {index} ends past the image's "
                           f"{size:,} bytes")
        entry = {
            "offset": start, "vendor_id": vendor, "device_id": device,
            "class_code": int.from_bytes(class_bytes, "little"), "revision": revision,
            "code_type": code_type, "last": bool(indicator & LAST_IMAGE),
            "bytes": size, "checksum": sum(rom[start:start + size]) & 0xFF,
        }
        if code_type == CODE_TYPE_EFI and efi == EFI_SIGNATURE:
            check_efi_image(rom[start:start + size], index, init_blocks, image_offset, compression)
            entry.update(subsystem=subsystem, machine=machine, compression=compression,
                         image_offset=image_offset, initialization_bytes=init_blocks * BLOCK)
        images.append(entry)
        if entry["last"]:
            return images
        start += size


def check_efi_image(image, index, init_blocks, image_offset, compression):
    """RomError unless the EFI image of ROM image `index` (its bytes: image)
    lies within its initialization size and, uncompressed, is a PE image."""
    initialization = init_blocks * BLOCK
    if not 0 < initialization <= len(image):
        raise RomError(f"image {index} gives its initialization size as {initialization:,} bytes, "
                       f"outside its {len(image):,} bytes")
    if not ROM_HEADER.size <= image_offset < initialization:
        raise RomError(f"the EFI image offset 0x{image_offset:X} of image {index} lies outside "
                       f"its initialization size ({initialization:,} bytes)")
    if compression == 0:
        try:
            pe_image.from_bytes(image[image_offset:initialization], f"the EFI image of image {index}")
        except pe_image.PeError as error:
            raise RomError(str(error)) from None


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


# The digits the options take, ASCII only: Python's int() also takes a sign,
# blanks around the number, "_" between digits and the digits of other
# scripts (full-width ８０８６), none of which belong in an ID.
_HEX = re.compile(r"(?:0[xX])?([0-9A-Fa-f]+)")
_DECIMAL = re.compile(r"[0-9]+")


def number(base, bits, what, digits=None):
    """An argparse type: a number of the base that fits in bits, written with
    ASCII digits only (hexadecimal: with or without 0x); with digits, exactly
    that many of them. A usage error otherwise, like any other malformed option."""
    def parse(text):
        match = (_HEX if base == 16 else _DECIMAL).fullmatch(text)
        if match is None:
            kind = "hexadecimal number (digits 0-9 and A-F, with or without 0x)" if base == 16 \
                else "decimal number (digits 0-9)"
            raise argparse.ArgumentTypeError(f"not a {kind}: {text!r}")
        written = match.group(match.lastindex or 0)
        if digits is not None and len(written) < digits:
            plural = "" if len(written) == 1 else "s"
            raise argparse.ArgumentTypeError(f"{what} {text} has {len(written)} hexadecimal digit{plural}, "
                                             f"not {digits}: give all {digits} (e.g. 020000)")
        if base == 16 and len(written) > bits // 4:
            raise argparse.ArgumentTypeError(f"{what} {text} does not fit in {bits} bits: "
                                             f"{bits // 4} hexadecimal digits at most")
        value = int(written, base)
        if not 0 <= value < 1 << bits:
            raise argparse.ArgumentTypeError(f"{what} {text} does not fit in {bits} bits")
        return value
    return parse


def read_input(path, limit, what):
    """The bytes of the regular file at path, refused from its size, before
    it is read, if it holds more than limit bytes."""
    try:
        # Checked before the open too: opening a FIFO would wait for a writer.
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise RomError(f"{path} is not a regular file")
        with open(path, "rb") as source:
            size = os.fstat(source.fileno()).st_size
            if size > limit:
                raise RomError(f"{path} is too large for {what} ({size:,} bytes; {limit:,} at most)")
            data = source.read(limit + 1)
        if len(data) > limit:
            raise RomError(f"{path} grew past {limit:,} bytes while it was read")
        return data
    except OSError as error:
        raise RomError(f"cannot read {path}: {pe_image.describe_os_error(error)}") from None


def _kind(mode):
    for test, kind in ((stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return "not a regular file"


def output_file(path):
    """The stat of the regular file that -o path names, or None for a new
    path in an existing folder; RomError for anything else (see the help)."""
    refusal = "-o takes a regular file or a new path"
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        folder = os.path.dirname(path) or "."
        if not os.path.isdir(folder):
            raise RomError(f"cannot write {path}: there is no folder {folder}") from None
        return None
    if stat.S_ISLNK(info.st_mode):
        # Not followed: /dev/stdout is one, and replacing the file it names
        # (a log the output goes to) would destroy what that file held.
        raise RomError(f"{path} is a symbolic link (to {os.readlink(path)}); {refusal}, "
                       "not a link: give the path of the file itself")
    if not stat.S_ISREG(info.st_mode):
        raise RomError(f"{path} is {_kind(info.st_mode)}, not a regular file; {refusal}")
    return info


def refuse_same_file(source, output):
    """RomError if output is the file source, also through another path to it
    (a link to the driver, ../, a hard link): the ROM would replace the driver."""
    try:
        same = os.path.samefile(source, output)
    except OSError:
        return  # one of them does not exist: reading or writing names the fault
    if same:
        raise RomError(f"-o {output} is the driver {source} itself: the ROM would replace it; "
                       "give the ROM a path of its own")


def write_output(path, data):
    """Writes data to path (a regular file or a new path: output_file),
    through a temporary file of a unique name in its folder, removed on any
    failure, an interruption included."""
    temporary = None
    try:
        existing = output_file(path)
        if existing is not None:
            mode = stat.S_IMODE(existing.st_mode)
        else:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        descriptor, temporary = tempfile.mkstemp(dir=os.path.dirname(path) or ".",
                                                 prefix=f".{os.path.basename(path)}.", suffix=".tmp")
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
            os.fchmod(file.fileno(), mode)
        os.replace(temporary, path)
    except BaseException as error:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except FileNotFoundError:
                pass
        if isinstance(error, OSError):
            raise RomError(f"cannot write {path}: {pe_image.describe_os_error(error)}") from None
        raise


def _terminated(number, frame):
    # SIGTERM ends the tool like an error, so the temporary file is removed.
    sys.exit(128 + number)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input", metavar="FILE", help="the EFI driver to pack (or, with --describe, the ROM)")
    parser.add_argument("-o", "--output", metavar="ROM",
                        help="the ROM file to write: a regular file or a new path (not a link)")
    parser.add_argument("--vendor-id", type=number(16, 16, "vendor ID"), default=0x8086,
                        help="PCI vendor ID, 1 to 4 hexadecimal digits (default 8086)")
    parser.add_argument("--device-id", type=number(16, 16, "device ID"), default=0x100E,
                        help="PCI device ID, 1 to 4 hexadecimal digits (default 100E: e1000)")
    parser.add_argument("--class-code", type=number(16, 24, "class code", digits=6), default=0x020000,
                        help="PCI class code, 6 hexadecimal digits (default 020000: Ethernet controller)")
    parser.add_argument("--revision", type=number(10, 16, "code revision"), default=0,
                        help="revision of the code, decimal (default 0)")
    parser.add_argument("--describe", action="store_true", help="print the layout of the ROM FILE")
    args = parser.parse_args(argv)
    if args.describe and args.output:
        parser.error("--describe writes nothing: -o ROM is for packing")
    if not args.describe and not args.output:
        parser.error("-o ROM is needed to pack")
    signal.signal(signal.SIGTERM, _terminated)
    try:
        if args.describe:
            print(describe_text(read_input(args.input, MAX_ROM, "an expansion ROM")))
            return 0
        refuse_same_file(args.input, args.output)
        data = read_input(args.input, MAX_DRIVER, "an expansion ROM image")
        rom = pack(data, args.vendor_id, args.device_id, args.class_code, args.revision, args.input)
        write_output(args.output, rom)
        return 0
    except RomError as error:
        print(f"option_rom: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 128 + signal.SIGINT


if __name__ == "__main__":
    sys.exit(main())
