"""Tests of the PCI expansion ROM packer (Tools/option_rom.py) on its byte layout.

The fields are read back here at their fixed offsets, not through the packer's
own reader, so a field written in the wrong place fails.

    test_option_rom.py                         the packer on made-up PE images
    test_option_rom.py --rom R --image E       also: the built ROM R holds E
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "Tools", "option_rom.py")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(TOOL))

import option_rom  # noqa: E402

BUILT = {}


def pe_image(size=1000, machine=0x8664, magic=0x20B, subsystem=11):
    """A PE image as far as the packer reads it, padded with a pattern to size."""
    image = bytearray((index * 7 + 3) & 0xFF for index in range(size))
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<H", image, 0x44, machine)
    struct.pack_into("<H", image, 0x58, magic)
    struct.pack_into("<H", image, 0x58 + 68, subsystem)
    return bytes(image)


def field(rom, offset, fmt):
    return struct.unpack_from(fmt, rom, offset)[0]


class Layout(unittest.TestCase):
    def test_header_and_pcir_fields(self):
        image = pe_image(5000)
        rom = option_rom.pack(image, vendor_id=0x1AF4, device_id=0x1041, class_code=0x020180, revision=7)
        blocks = len(rom) // 512
        cases = [
            (0x00, "<H", 0xAA55, "ROM signature"),
            (0x02, "<H", blocks, "initialization size"),
            (0x04, "<I", 0x0EF1, "EFI signature"),
            (0x08, "<H", 11, "subsystem: boot service driver"),
            (0x0A, "<H", 0x8664, "machine: x64"),
            (0x0C, "<H", 0, "compression: none"),
            (0x0E, "<Q", 0, "reserved"),
            (0x16, "<H", 0x40, "EFI image offset"),
            (0x18, "<H", 0x1C, "PCIR offset"),
            (0x1C, "<4s", b"PCIR", "PCIR signature"),
            (0x1C + 0x04, "<H", 0x1AF4, "vendor ID"),
            (0x1C + 0x06, "<H", 0x1041, "device ID"),
            (0x1C + 0x08, "<H", 0, "device list: none"),
            (0x1C + 0x0A, "<H", 28, "PCIR length"),
            (0x1C + 0x0C, "<B", 3, "PCIR revision"),
            (0x1C + 0x0D, "<3s", bytes([0x80, 0x01, 0x02]), "class code: interface, subclass, base"),
            (0x1C + 0x10, "<H", blocks, "image length"),
            (0x1C + 0x12, "<H", 7, "code revision"),
            (0x1C + 0x14, "<B", 3, "code type: EFI"),
            (0x1C + 0x15, "<B", 0x80, "indicator: last image"),
            (0x1C + 0x16, "<6s", bytes(6), "run-time length, utility and CLP offsets"),
        ]
        for offset, fmt, expected, what in cases:
            with self.subTest(what=what, offset=hex(offset)):
                self.assertEqual(field(rom, offset, fmt), expected)
        self.assertEqual(rom[0x1C + 28:0x40], bytes(0x40 - 0x1C - 28))

    def test_defaults_are_qemus_e1000(self):
        rom = option_rom.pack(pe_image())
        self.assertEqual((field(rom, 0x20, "<H"), field(rom, 0x22, "<H")), (0x8086, 0x100E))
        self.assertEqual(rom[0x29:0x2C], bytes([0, 0, 2]))

    def test_lengths_alignment_and_checksum(self):
        # Sizes around the 512-byte boundaries: the image and one checksum byte
        # must fit after the 0x40 bytes of headers.
        cases = [(200, 1), (512 - 0x40 - 1, 1), (512 - 0x40, 2), (1024 - 0x40 - 1, 2), (62464, 123)]
        for size, blocks in cases:
            with self.subTest(size=size):
                image = pe_image(size)
                rom = option_rom.pack(image)
                self.assertEqual(len(rom), blocks * 512)
                self.assertEqual(field(rom, 0x02, "<H"), blocks)
                self.assertEqual(field(rom, 0x2C, "<H"), blocks)
                self.assertEqual(field(rom, 0x18, "<H") % 4, 0)
                self.assertEqual(rom[0x40:0x40 + size], image)
                self.assertEqual(rom[0x40 + size:-1], bytes(len(rom) - 0x40 - size - 1))
                self.assertEqual(sum(rom) % 256, 0)

    def test_runtime_driver_keeps_its_subsystem(self):
        self.assertEqual(field(option_rom.pack(pe_image(subsystem=12)), 0x08, "<H"), 12)

    def test_describe_reads_what_pack_wrote(self):
        (image,) = option_rom.describe(option_rom.pack(pe_image(700), vendor_id=0x10EC, device_id=0x8139))
        self.assertEqual(
            {key: image[key] for key in ("vendor_id", "device_id", "code_type", "last", "bytes", "checksum",
                                         "subsystem", "machine", "image_offset")},
            {"vendor_id": 0x10EC, "device_id": 0x8139, "code_type": 3, "last": True, "bytes": 1024,
             "checksum": 0, "subsystem": 11, "machine": 0x8664, "image_offset": 0x40})


class Refusals(unittest.TestCase):
    def test_what_is_not_an_x64_driver_is_refused_with_its_reason(self):
        cases = [
            ("application", pe_image(subsystem=10), "is an EFI application (subsystem 10), not a driver"),
            ("unknown subsystem", pe_image(subsystem=3), "is of subsystem 3, not a driver"),
            ("32-bit machine", pe_image(machine=0x14C), "machine type 0x014C"),
            ("PE32", pe_image(magic=0x10B), "is not PE32+"),
            ("no MZ", b"ZM" + pe_image()[2:], "no MZ signature"),
            ("no PE signature", pe_image()[:0x40] + b"XX\0\0" + pe_image()[0x44:], "no PE signature at 0x40"),
            ("cut short", pe_image()[:0x50], "ends before its optional header"),
        ]
        for what, image, message in cases:
            with self.subTest(what=what):
                with self.assertRaises(option_rom.RomError) as refused:
                    option_rom.pack(image, name="X.efi")
                self.assertIn(message, str(refused.exception))
                self.assertTrue(str(refused.exception).startswith("X.efi "))

    def test_ids_must_fit(self):
        cases = [{"vendor_id": 0x10000}, {"device_id": -1}, {"class_code": 0x1000000}, {"revision": 0x10000}]
        for options in cases:
            with self.subTest(options=options):
                with self.assertRaisesRegex(option_rom.RomError, "does not fit"):
                    option_rom.pack(pe_image(), **options)


class CommandLine(unittest.TestCase):
    def run_tool(self, *arguments):
        return subprocess.run([sys.executable, TOOL, *arguments], capture_output=True, text=True)

    def test_packs_with_hexadecimal_ids(self):
        with tempfile.TemporaryDirectory() as work:
            driver = os.path.join(work, "D.efi")
            with open(driver, "wb") as out:
                out.write(pe_image(3000))
            rom = os.path.join(work, "D.rom")
            result = self.run_tool("--vendor-id", "1af4", "--device-id", "0x1000", "-o", rom, driver)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(rom, "rb") as packed:
                data = packed.read()
            self.assertEqual(data, option_rom.pack(pe_image(3000), vendor_id=0x1AF4, device_id=0x1000))
            described = self.run_tool("--describe", rom)
            self.assertIn("PCI 1AF4:1000, class 020000", described.stdout)

    def test_refusal_writes_nothing_and_fails(self):
        with tempfile.TemporaryDirectory() as work:
            app = os.path.join(work, "App.efi")
            with open(app, "wb") as out:
                out.write(pe_image(subsystem=10))
            rom = os.path.join(work, "App.rom")
            result = self.run_tool("-o", rom, app)
            self.assertEqual(result.returncode, 1)
            self.assertIn("App.efi is an EFI application (subsystem 10), not a driver", result.stderr)
            self.assertEqual(os.listdir(work), ["App.efi"])


class BuiltRom(unittest.TestCase):
    """The ROM the build made holds the built driver, under the default IDs."""

    def test_built_rom_is_the_packed_driver(self):
        if not BUILT:
            self.skipTest("no --rom/--image given")
        with open(BUILT["rom"], "rb") as rom, open(BUILT["image"], "rb") as image:
            self.assertEqual(rom.read(), option_rom.pack(image.read()))


if __name__ == "__main__":
    arguments = sys.argv[1:]
    while len(arguments) >= 2 and arguments[0] in ("--rom", "--image"):
        BUILT[arguments[0][2:]] = arguments[1]
        arguments = arguments[2:]
    unittest.main(argv=[sys.argv[0]] + arguments)
