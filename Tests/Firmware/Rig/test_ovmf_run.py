"""Tests of the firmware rig's own logic: console cleaning, transcript
extraction, expected-line patterns, the diff and the -kernel copy. The
.serial.log files are real OVMF serial output captured by the runner."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import ovmf_run  # noqa: E402


def captured(name):
    with open(os.path.join(HERE, name), "rb") as log:
        return log.read()


class ConsoleLines(unittest.TestCase):
    def test_terminal_control_is_removed(self):
        cases = [
            ("\x1b[1m\x1b[33m\x1b[40mFS0:\\> \x1b[0m\x1b[37m\x1b[40mecho hi\r\n", ["FS0:\\> echo hi", ""]),
            ("\x1b[2J\x1b[01;01H\x1b[=3hboot\r\n", ["boot", ""]),
            ("\x1b[15;01HDirectory of: FS0:\\\r\n", ["Directory of: FS0:\\", ""]),
            ("a\x00b\x07c\r\n", ["abc", ""]),
            ("17: CpuArch \r\n", ["17: CpuArch", ""]),
            ("tab\there\n", ["tab    here", ""]),
        ]
        for text, lines in cases:
            with self.subTest(text=text):
                self.assertEqual(ovmf_run.console_lines(text), lines)

    def test_lone_carriage_return_overwrites_the_line_start(self):
        cases = [
            ("100000\r\r\n", ["100000", ""]),
            ("100000\rFS0:\\> x\r\n", ["FS0:\\> x", ""]),
            ("abcdef\rXY\r\n", ["XYcdef", ""]),
            ("\r\n\r\nline\r\n", ["", "", "line", ""]),
        ]
        for text, lines in cases:
            with self.subTest(text=text):
                self.assertEqual(ovmf_run.console_lines(text), lines)


class Transcripts(unittest.TestCase):
    def test_captured_shell_session(self):
        actual = ovmf_run.transcript_of(captured("ShellBasics.serial.log"), kernel=False)
        expected = ovmf_run.read_expected(os.path.join(HERE, "..", "Shell", "ShellBasics.expected"))
        self.assertTrue(ovmf_run.matches(expected, actual), "\n".join(actual))
        # Neither the boot noise, the runner's own FS0: and reset -s, nor escapes.
        self.assertEqual(actual[0], "FS0:\\> echo hello")
        self.assertFalse(any("BdsDxe" in line or "reset -s" in line or "\x1b" in line for line in actual))

    def test_captured_kernel_image_comes_before_the_session(self):
        actual = ovmf_run.transcript_of(captured("KernelImage.serial.log"), kernel=True)
        self.assertEqual(actual, [
            "probe says hi",
            "FS0:\\> dh -p F05976EF-83F1-4F3D-8619-F7595D41E561",
            "Handle dump by protocol 'F05976EF-83F1-4F3D-8619-F7595D41E561'",
        ])

    def test_shell_that_never_ran_the_script(self):
        boot_only = captured("ShellBasics.serial.log").split(b"Shell> ")[0]
        self.assertIsNone(ovmf_run.transcript_of(boot_only, kernel=False))

    def test_captured_boot_application(self):
        actual = ovmf_run.transcript_of(captured("BootApplication.serial.log"), kernel=False, boot_application=True)
        expected = ovmf_run.read_expected(
            os.path.join(HERE, "..", "SecureBoot", "SecureBootTypicalUse.expected"))
        self.assertTrue(ovmf_run.matches(expected, actual), "\n".join(actual))
        # From the boot manager's first message on, without the screen
        # clears before it or any escape.
        self.assertTrue(actual[0].startswith("BdsDxe: loading Boot0001 "), actual[0])
        self.assertFalse(any("\x1b" in line for line in actual))

    def test_boot_manager_that_never_tried_an_option(self):
        log = captured("BootApplication.serial.log")
        before = log[: log.index(b"BdsDxe: ")]
        self.assertIsNone(ovmf_run.transcript_of(before, kernel=False, boot_application=True))

    def test_until_cuts_after_the_first_line_holding_the_text(self):
        lines = ["BdsDxe: failed", "BdsDxe: No bootable option or device was found.", "BdsDxe: Press any key"]
        cases = [("No bootable option", lines[:2]), ("BdsDxe", lines[:1]), ("never shown", lines)]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(ovmf_run.cut_after(lines, text), expected)

    def test_cut_off_session_keeps_what_was_printed(self):
        log = captured("ShellBasics.serial.log")
        cut = log[: log.index(b"reset -s")]
        actual = ovmf_run.transcript_of(cut, kernel=False)
        self.assertEqual(actual[-2:], ["ls: File Not Found - 'FS0:\\'", "FS0:\\>"])


class ExpectedLines(unittest.TestCase):
    def test_placeholders(self):
        cases = [
            ("Image 'FS0:\\Quellan.efi' loaded at {ADDR} - Success", "Image 'FS0:\\Quellan.efi' loaded at 6E4F000 - Success", True),
            ("Image 'FS0:\\Quellan.efi' loaded at {ADDR} - Success", "Image 'FS0:\\Quellan.efi' loaded at  - Success", False),
            ("{HANDLE}: F05976EF", "B6: F05976EF", True),
            ("{HANDLE}: F05976EF", "B6: F05976EF F05976EF", False),
            ("count {DEC}", "count 1984", True),
            ("count {DEC}", "count 7C0", False),
            ("{HEX}", "7c0", True),
            ("a{ANY}z", "az", True),
            ("a{ANY}z", "a (anything) z", True),
            ("{{DEC}}", "{DEC}", True),
            ("{{DEC}}", "1984", False),
            ("x(1) [2] * + ?", "x(1) [2] * + ?", True),
            ("dir FS0:\\", "dir FS0:\\", True),
        ]
        for expected, actual, match in cases:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(bool(ovmf_run.line_pattern(expected).fullmatch(actual)), match)

    def test_unknown_placeholder_is_an_error(self):
        with self.assertRaises(ovmf_run.RigError):
            ovmf_run.line_pattern("loaded at {ADRESS}")

    def test_whole_transcript_must_match_line_for_line(self):
        expected = ["FS0:\\> load Q.efi", "loaded at {ADDR}"]
        self.assertTrue(ovmf_run.matches(expected, ["FS0:\\> load Q.efi", "loaded at 7E00"]))
        self.assertFalse(ovmf_run.matches(expected, ["FS0:\\> load Q.efi"]))
        self.assertFalse(ovmf_run.matches(expected, ["FS0:\\> load Q.efi", "loaded at 7E00", ""]))
        self.assertFalse(ovmf_run.matches(expected, ["loaded at 7E00", "FS0:\\> load Q.efi"]))

    def test_diff_shows_only_real_differences(self):
        expected = ["FS0:\\> load Q.efi", "loaded at {ADDR}", "1984"]
        diff = ovmf_run.transcript_diff(expected, ["FS0:\\> load Q.efi", "loaded at 7E00", "1985"], "story")
        self.assertIn("-1984\n+1985\n", diff)
        self.assertIn(" loaded at {ADDR}\n", diff)
        self.assertNotIn("7E00", diff)
        self.assertTrue(diff.startswith("--- expected (story)\n+++ actual\n"))


class Files(unittest.TestCase):
    def test_commands_drop_comments_and_blank_lines(self):
        with tempfile.NamedTemporaryFile("w", suffix=".nsh", delete=False) as nsh:
            nsh.write("# comment\n\nload Quellan.efi\r\n  # indented comment\nfor %i run (1 3)\n  Borvik.efi\nendfor\n")
        try:
            self.assertEqual(ovmf_run.read_commands(nsh.name),
                             ["load Quellan.efi", "for %i run (1 3)", "  Borvik.efi", "endfor"])
        finally:
            os.unlink(nsh.name)

    def test_kernel_copy_is_long_enough_for_qemu(self):
        # QEMU rejects a -kernel file not longer than its setup sectors (byte
        # 0x1F1, 0 meaning 4) plus the boot sector.
        for size, setup_sectors, minimum in [(2048, 0, 3072), (1024, 7, 4608), (65536, 0, 65536)]:
            with self.subTest(size=size, setup_sectors=setup_sectors), tempfile.TemporaryDirectory() as work:
                image = os.path.join(work, "App.efi")
                data = bytearray(b"MZ" + bytes(size - 2))
                data[0x1F1] = setup_sectors
                with open(image, "wb") as out:
                    out.write(data)
                with open(ovmf_run.kernel_copy(image, work), "rb") as copy:
                    padded = copy.read()
                self.assertGreaterEqual(len(padded), minimum)
                self.assertGreater(len(padded), (setup_sectors or 4) * 512 + 512)
                self.assertEqual(padded[:size], bytes(data))
                self.assertEqual(padded[size:], bytes(len(padded) - size))

    def test_staged_startup_script_uses_crlf(self):
        with tempfile.TemporaryDirectory() as work:
            esp = ovmf_run.stage(work, [], ["FS0:", "echo hi", "reset -s"])
            with open(os.path.join(esp, "startup.nsh"), "rb") as nsh:
                self.assertEqual(nsh.read(), b"FS0:\r\necho hi\r\nreset -s\r\n")

    def test_boot_image_is_the_removable_media_boot_file(self):
        with tempfile.TemporaryDirectory() as work:
            image = os.path.join(work, "Loader.efi")
            with open(image, "wb") as out:
                out.write(b"MZ loader")
            esp = ovmf_run.stage(work, [], ["FS0:"], boot_image=image)
            with open(os.path.join(esp, "EFI", "BOOT", "BOOTX64.EFI"), "rb") as staged:
                self.assertEqual(staged.read(), b"MZ loader")
            self.assertFalse(os.path.exists(os.path.join(esp, "Loader.efi")))

    def test_missing_image_is_named(self):
        with tempfile.TemporaryDirectory() as work:
            with self.assertRaisesRegex(ovmf_run.RigError, "Missing.efi"):
                ovmf_run.stage(work, [os.path.join(work, "Missing.efi")], [])


if __name__ == "__main__":
    unittest.main()
