# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the PCI expansion ROM packer (Kit/Tools/option_rom.py) on its byte layout.

The fields are read back here at their fixed offsets, not through the packer's
own reader, so a field written in the wrong place fails.

    test_option_rom.py                         the packer on made-up PE images
    test_option_rom.py --rom R --image E --version X.Y.Z
        also: the built ROM R holds E, its code revision the version X.Y
        (X * 256 + Y: 1.0 is 0x0100)
"""

import os
import resource
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

from Tools import option_rom

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "Kit", "Tools", "option_rom.py")


BUILT = {}


HEADERS = 0x100  # SizeOfHeaders of the made-up images; their one section follows


def pe_image(size=1000, machine=0x8664, magic=0x20B, subsystem=11):
    """A PE32+ image as far as the tools' PE reader checks it (headers, no data
    directories, one section .text from HEADERS to size), padded with a pattern."""
    image = bytearray((index * 7 + 3) & 0xFF for index in range(size))
    image[0:HEADERS] = bytes(HEADERS)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HH", image, 0x44, machine, 1)  # one section
    struct.pack_into("<H", image, 0x54, 112)  # SizeOfOptionalHeader: no data directories
    struct.pack_into("<H", image, 0x58, magic)
    struct.pack_into("<I", image, 0x58 + 60, HEADERS)
    struct.pack_into("<H", image, 0x58 + 68, subsystem)
    section = 0x58 + 112
    image[section:section + 8] = b".text\0\0\0"
    struct.pack_into("<IIII", image, section + 8, size - HEADERS, 0x1000, size - HEADERS, HEADERS)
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
        cases = [(300, 1), (512 - 0x40 - 1, 1), (512 - 0x40, 2), (1024 - 0x40 - 1, 2), (62464, 123)]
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
            ("cut in the COFF header", pe_image()[:0x50], "is cut short: it ends inside its COFF header"),
            ("cut to 1,024 bytes", pe_image(4096)[:1024],
             "is cut short: its section .text ends at byte 4,096, past its end at byte 1,024"),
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


class DescribeRefusals(unittest.TestCase):
    def test_cut_short_or_malformed_rom_is_refused(self):
        rom = option_rom.pack(pe_image(13000))  # 26 blocks
        self.assertEqual(len(rom), 13312)

        def changed(offset, fmt, value, data=rom):
            data = bytearray(data)
            struct.pack_into(fmt, data, offset, value)
            return bytes(data)

        cases = [
            ("cut to half", rom[:6656], "image 0 at 0x0 is cut short: its PCI data structure gives 13,312 bytes "
             "(26 blocks of 512), the ROM ends 6,656 bytes after its start"),
            ("no ROM signature", changed(0, "<H", 0x55AA), "no ROM signature 0xAA55 at 0x0"),
            ("PCIR past the end", changed(0x18, "<H", 13300), "lies past the ROM's end"),
            ("no PCIR signature", changed(0x1C, "<4s", b"PCIX"), "no PCIR signature at 0x1C"),
            ("PCIR length short of revision 3", changed(0x26, "<H", 16),
             "gives its length as 16 bytes; a revision 3 one has 28 at least"),
            ("PCIR length short of revision 0", changed(0x26, "<H", 20, changed(0x28, "<B", 0)),
             "gives its length as 20 bytes; a revision 0 one has 24 at least"),
            ("PCIR length past the image", changed(0x26, "<H", 13312), "ends past the image's 13,312 bytes"),
            ("image length 0", changed(0x2C, "<H", 0), "image 0 at 0x0 gives its length as 0 blocks"),
            ("initialization size 0", changed(0x02, "<H", 0), "gives its initialization size as 0 bytes"),
            ("initialization size past the image", changed(0x02, "<H", 27),
             "gives its initialization size as 13,824 bytes, outside its 13,312 bytes"),
            ("EFI image offset past the image", changed(0x16, "<H", 0x4000), "the EFI image offset 0x4000"),
            ("EFI image offset in the ROM header", changed(0x16, "<H", 0x10), "the EFI image offset 0x10"),
            ("EFI image without MZ", changed(0x40, "<H", 0), "the EFI image of image 0 is not a PE image"),
            ("EFI image cut short", changed(0x40 + 0x58 + 112 + 16, "<I", 20000),
             "the EFI image of image 0 is cut short: its section .text"),
            ("not last, and nothing after", changed(0x31, "<B", 0), "the ROM ends inside the header of image 1"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                with self.assertRaises(option_rom.RomError) as refused:
                    option_rom.describe(data)
                self.assertIn(message, str(refused.exception))

    def test_older_pcir_of_24_bytes_is_read(self):
        rom = bytearray(option_rom.pack(pe_image(700)))
        struct.pack_into("<HB", rom, 0x26, 24, 0)
        (image,) = option_rom.describe(bytes(rom))
        self.assertEqual(image["bytes"], 1024)


def snapshot(folder):
    """{name: (file type, contents of a regular file, target of a link)} of a folder."""
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        contents = None
        if stat.S_ISREG(info.st_mode):
            with open(path, "rb") as file:
                contents = file.read()
        found[name] = (stat.S_IFMT(info.st_mode), contents,
                       os.readlink(path) if stat.S_ISLNK(info.st_mode) else None)
    return found


class CommandLine(unittest.TestCase):
    def run_tool(self, *arguments, limit=None, umask=None):
        def prepare():
            if limit:
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            if umask is not None:
                os.umask(umask)
        return subprocess.run([sys.executable, TOOL, *arguments], capture_output=True, text=True,
                              preexec_fn=prepare)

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

    def test_what_is_no_regular_file_or_new_path_is_left_alone(self):
        with tempfile.TemporaryDirectory() as work:
            driver = os.path.join(work, "D.efi")
            with open(driver, "wb") as out:
                out.write(pe_image(3000))
            real = os.path.join(work, "real.rom")
            with open(real, "wb") as out:
                out.write(b"an older ROM")
            folder = os.path.join(work, "folder")
            os.mkdir(folder)
            fifo = os.path.join(work, "fifo")
            os.mkfifo(fifo)
            links = {"to-null": "/dev/null", "to-stdout": "/dev/stdout", "to-real": real, "dangling": "nowhere"}
            for name, target in links.items():
                os.symlink(target, os.path.join(work, name))
            cases = [
                (folder, "is a directory, not a regular file"),
                (fifo, "is a FIFO, not a regular file"),
                (os.path.join(work, "to-null"), "is a symbolic link (to /dev/null)"),
                (os.path.join(work, "to-stdout"), "is a symbolic link (to /dev/stdout)"),
                (os.path.join(work, "to-real"), f"is a symbolic link (to {real})"),
                (os.path.join(work, "dangling"), "is a symbolic link (to nowhere)"),
                (os.path.join(work, "none", "D.rom"), f"there is no folder {os.path.join(work, 'none')}"),
            ]
            try:
                device = os.path.join(work, "null")
                os.mknod(device, 0o666 | stat.S_IFCHR, os.stat("/dev/null").st_rdev)
                cases.append((device, "is a character device, not a regular file"))
            except PermissionError:
                pass  # not root: the link cases stand for the devices
            before = snapshot(work)
            for target, message in cases:
                with self.subTest(target=os.path.basename(target)):
                    result = self.run_tool("-o", target, driver)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(f"option_rom: {target} {message}"
                                  if "no folder" not in message else message, result.stderr)
                    self.assertEqual(snapshot(work), before)
                    self.assertEqual(os.listdir(folder), [])

    def test_output_that_is_the_driver_is_refused(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "images")
            os.mkdir(folder)
            driver = os.path.join(folder, "D.efi")
            with open(driver, "wb") as out:
                out.write(pe_image(3000))
            os.symlink("D.efi", os.path.join(folder, "Link.efi"))
            os.link(driver, os.path.join(folder, "Hard.efi"))
            cases = [
                ("the same path", driver, driver),
                ("through ..", os.path.join(folder, "..", "images", "D.efi"), driver),
                ("the driver given through a link", driver, os.path.join(folder, "Link.efi")),
                ("a hard link of the driver", os.path.join(folder, "Hard.efi"), driver),
            ]
            for name, output, source in cases:
                with self.subTest(name):
                    result = self.run_tool("-o", output, source)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stderr, f"option_rom: -o {output} is the driver {source} itself: "
                                     "the ROM would replace it; give the ROM a path of its own\n")
                    with open(driver, "rb") as kept:
                        self.assertEqual(kept.read(), pe_image(3000))
                    self.assertEqual(sorted(os.listdir(folder)), ["D.efi", "Hard.efi", "Link.efi"])

    def test_regular_file_is_replaced_and_nothing_else_is_touched(self):
        with tempfile.TemporaryDirectory() as work:
            driver = os.path.join(work, "D.efi")
            with open(driver, "wb") as out:
                out.write(pe_image(3000))
            rom = os.path.join(work, "D.rom")
            with open(rom, "wb") as out:
                out.write(b"an older ROM")
            os.chmod(rom, 0o640)
            # The name the packer once used for its temporary file.
            old_temporary = os.path.join(work, "D.rom.tmp")
            with open(old_temporary, "wb") as out:
                out.write(b"somebody's file")
            result = self.run_tool("-o", rom, driver)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(work)), ["D.efi", "D.rom", "D.rom.tmp"])
            with open(rom, "rb") as packed, open(old_temporary, "rb") as kept:
                self.assertEqual((packed.read(), kept.read()), (option_rom.pack(pe_image(3000)), b"somebody's file"))
            self.assertEqual(stat.S_IMODE(os.stat(rom).st_mode), 0o640)
            new = os.path.join(work, "New.rom")
            result = self.run_tool("-o", new, driver, umask=0o027)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(stat.S_IMODE(os.stat(new).st_mode), 0o640)

    def test_failed_write_removes_its_temporary_file(self):
        real_replace = option_rom.os.replace
        failures = [(OSError(13, "Permission denied"), option_rom.RomError, "cannot write {}: permission denied"),
                    (KeyboardInterrupt(), KeyboardInterrupt, "")]
        for failure, raised, message in failures:
            with self.subTest(failure=type(failure).__name__), tempfile.TemporaryDirectory() as work:
                rom = os.path.join(work, "D.rom")
                with open(rom, "wb") as out:
                    out.write(b"an older ROM")
                before = snapshot(work)

                def failing_replace(source, target):
                    self.assertTrue(os.path.exists(source))
                    raise failure
                option_rom.os.replace = failing_replace
                try:
                    with self.assertRaises(raised) as caught:
                        option_rom.write_output(rom, b"new bytes")
                finally:
                    option_rom.os.replace = real_replace
                self.assertEqual(str(caught.exception), message.format(rom))
                self.assertEqual(snapshot(work), before)

    def test_input_is_checked_before_it_is_read(self):
        # The size of a sparse 3 GiB file, and /dev/zero, under a 512 MiB
        # address space limit: reading either whole would fail for memory.
        with tempfile.TemporaryDirectory() as work:
            huge = os.path.join(work, "Huge.efi")
            with open(huge, "wb") as out:
                out.write(pe_image(4096))
                out.truncate(3 << 30)
            missing = os.path.join(work, "Missing.efi")
            cases = [
                (huge, f"{huge} is too large for an expansion ROM image (3,221,225,472 bytes; 33,553,855 at most)",
                 f"{huge} is too large for an expansion ROM (3,221,225,472 bytes; 33,553,920 at most)"),
                ("/dev/zero", "/dev/zero is not a regular file", "/dev/zero is not a regular file"),
                (work, f"{work} is not a regular file", f"{work} is not a regular file"),
                (missing, f"cannot read {missing}: no such file or directory",
                 f"cannot read {missing}: no such file or directory"),
            ]
            for path, packing, describing in cases:
                for arguments, message in ((["-o", os.path.join(work, "out.rom")], packing),
                                           (["--describe"], describing)):
                    with self.subTest(path=os.path.basename(path), mode=arguments[0]):
                        result = self.run_tool(*arguments, path, limit=512 << 20)
                        self.assertEqual(result.returncode, 1, result.stderr)
                        self.assertEqual(result.stderr, f"option_rom: {message}\n")
                        self.assertEqual(result.stdout, "")
                        self.assertFalse(os.path.exists(os.path.join(work, "out.rom")))

    def test_usage_errors_exit_2_and_bad_input_1(self):
        with tempfile.TemporaryDirectory() as work:
            driver = os.path.join(work, "D.efi")
            with open(driver, "wb") as out:
                out.write(pe_image(3000))
            app = os.path.join(work, "App.efi")
            with open(app, "wb") as out:
                out.write(pe_image(subsystem=10))
            rom = os.path.join(work, "D.rom")
            cases = [
                (["--vendor-id", "123456", "-o", rom, driver], 2, "vendor ID 123456 does not fit in 16 bits"),
                (["--vendor-id", "ZZZZ", "-o", rom, driver], 2,
                 "not a hexadecimal number (digits 0-9 and A-F, with or without 0x): 'ZZZZ'"),
                (["--device-id", "-1", "-o", rom, driver], 2, "not a hexadecimal number"),
                (["--class-code", "1000000", "-o", rom, driver], 2, "class code 1000000 does not fit in 24 bits"),
                (["--revision", "65536", "-o", rom, driver], 2, "code revision 65536 does not fit in 16 bits"),
                (["--revision", "1F", "-o", rom, driver], 2, "not a decimal number (digits 0-9): '1F'"),
                # What int() takes but an ID or a class code is not.
                (["--vendor-id", "0x1_000", "-o", rom, driver], 2, "not a hexadecimal number"),
                (["--vendor-id", "８０８６", "-o", rom, driver], 2, "not a hexadecimal number"),
                (["--vendor-id", " 1af4 ", "-o", rom, driver], 2, "not a hexadecimal number"),
                (["--vendor-id", "1af4\n", "-o", rom, driver], 2, "not a hexadecimal number"),
                (["--device-id", "+1af4", "-o", rom, driver], 2, "not a hexadecimal number"),
                (["--device-id", "0x", "-o", rom, driver], 2, "not a hexadecimal number"),
                (["--device-id", "", "-o", rom, driver], 2, "not a hexadecimal number"),
                (["--device-id", "0x01AF4", "-o", rom, driver], 2,
                 "device ID 0x01AF4 does not fit in 16 bits: 4 hexadecimal digits at most"),
                (["--class-code", "02000", "-o", rom, driver], 2,
                 "class code 02000 has 5 hexadecimal digits, not 6"),
                (["--class-code", "0x2", "-o", rom, driver], 2, "class code 0x2 has 1 hexadecimal digit, not 6"),
                (["--class-code", "0x1_0000", "-o", rom, driver], 2, "not a hexadecimal number"),
                (["--revision", "+1", "-o", rom, driver], 2, "not a decimal number"),
                (["--revision", "１", "-o", rom, driver], 2, "not a decimal number"),
                ([driver], 2, "-o ROM is needed to pack"),
                (["--describe", "-o", rom, driver], 2, "--describe writes nothing"),
                (["-o", rom, app], 1, "is an EFI application"),
                (["--describe", driver], 1, "no ROM signature 0xAA55 at 0x0"),
            ]
            for arguments, status, message in cases:
                with self.subTest(arguments=arguments[:2]):
                    result = self.run_tool(*arguments)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(sorted(os.listdir(work)), ["App.efi", "D.efi"])


class BuiltRom(unittest.TestCase):
    """The ROM the build made holds the built driver, under the default IDs and
    with the project's version as its code revision."""

    def test_built_rom_is_the_packed_driver(self):
        if not BUILT:
            self.skipTest("no --rom/--image/--version given")
        major, minor = (int(number) for number in BUILT["version"].split(".")[:2])
        with open(BUILT["rom"], "rb") as rom, open(BUILT["image"], "rb") as image:
            rom_bytes = rom.read()
            self.assertEqual(field(rom_bytes, 0x1C + 0x12, "<H"), major << 8 | minor, "code revision")
            self.assertEqual(rom_bytes, option_rom.pack(image.read(), revision=major << 8 | minor))

    def test_built_files_cut_short_are_refused(self):
        # The driver cut to its first 1,024 bytes (its headers and the start
        # of its code) is not packed; the ROM cut to half is not described.
        if not BUILT:
            self.skipTest("no --rom/--image/--version given")
        with open(BUILT["rom"], "rb") as rom, open(BUILT["image"], "rb") as image:
            rom_bytes, image_bytes = rom.read(), image.read()
        with tempfile.TemporaryDirectory() as work:
            driver, half = os.path.join(work, "Cut.efi"), os.path.join(work, "Half.rom")
            with open(driver, "wb") as out:
                out.write(image_bytes[:1024])
            with open(half, "wb") as out:
                out.write(rom_bytes[:len(rom_bytes) // 2])
            packed = subprocess.run([sys.executable, TOOL, "-o", os.path.join(work, "Cut.rom"), driver],
                                    capture_output=True, text=True)
            self.assertEqual(packed.returncode, 1, packed.stderr)
            self.assertIn(f"{driver} is cut short: its section .text ends at byte", packed.stderr)
            described = subprocess.run([sys.executable, TOOL, "--describe", half], capture_output=True, text=True)
            self.assertEqual(described.returncode, 1, described.stderr)
            self.assertIn(f"image 0 at 0x0 is cut short: its PCI data structure gives {len(rom_bytes):,} bytes",
                          described.stderr)
            self.assertEqual(described.stdout, "")
            self.assertEqual(sorted(os.listdir(work)), ["Cut.efi", "Half.rom"])


if __name__ == "__main__":
    arguments = sys.argv[1:]
    while len(arguments) >= 2 and arguments[0] in ("--rom", "--image", "--version"):
        BUILT[arguments[0][2:]] = arguments[1]
        arguments = arguments[2:]
    if BUILT and sorted(BUILT) != ["image", "rom", "version"]:
        sys.exit("test_option_rom.py: give --rom, --image and --version together")
    unittest.main(argv=[sys.argv[0]] + arguments)
