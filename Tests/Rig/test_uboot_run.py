# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the U-Boot rig's own logic: what the console driver types and when,
when it ends a boot, the transcript it cuts from the console, and QEMU's
command line. UBootSession.serial.log is real serial output of U-Boot, captured
by the runner (Vornak, then LocatePrint9); no test here boots."""

import os
import unittest
from unittest import mock

from Rig import transcript, uboot_run

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

COMMANDS = [
    "load virtio 0 ${kernel_addr_r} Vornak.efi",
    "bootefi ${kernel_addr_r}",
    "load virtio 0 ${kernel_addr_r} LocatePrint9.efi",
    "bootefi ${kernel_addr_r}",
]
SESSION = [
    "=> load virtio 0 ${kernel_addr_r} Vornak.efi",
    "{DEC} bytes read in {DEC} ms ({ANY})",
    "=> bootefi ${kernel_addr_r}",
    "No EFI system partition",
    "Booting /Vornak.efi",
    "## Application failed, r = 9223372036854775807",
    "=> load virtio 0 ${kernel_addr_r} LocatePrint9.efi",
    "{DEC} bytes read in {DEC} ms ({ANY})",
    "=> bootefi ${kernel_addr_r}",
    "Booting /LocatePrint9.efi",
    "Print9Protocol not found",
    "## Application failed, r = 14",
    "=>",
]


def captured():
    with open(os.path.join(HERE, "UBootSession.serial.log"), "rb") as log:
        return log.read()


class Clock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


def replay(driver, raw, step=1):
    """Feed the driver the console as it arrives, in pieces of step bytes, as
    run_console() does: after each piece, and again when no more came within
    a tick. A piece never goes past a prompt, where U-Boot waits for a key.
    Returns what the driver typed (with the length of the output
    at that moment) and the length at which it ended the run, if it did."""
    ends = set(range(step, len(raw), step)) | {len(raw)}
    position = raw.find(b"=> ")
    while position >= 0:
        ends.add(position + 3)
        position = raw.find(b"=> ", position + 1)
    typed = []
    for end in sorted(ends):
        seen = raw[:end]
        for _ in ("piece", "tick"):
            if driver(seen, lambda keys, at=len(seen): typed.append((at, keys))):
                return typed, len(seen)
    return typed, None


class ConsoleDriver(unittest.TestCase):
    def test_captured_session_types_each_command_once_at_its_prompt(self):
        raw = captured()
        for step in (1, 7, 64):
            with self.subTest(step=step):
                driver = uboot_run.ConsoleDriver(COMMANDS)
                typed, ended = replay(driver, raw, step)
                self.assertEqual([keys for _, keys in typed],
                                 [b" ", b"virtio scan\r"] + [c.encode() + b"\r" for c in COMMANDS])
                # Each command was typed when its prompt ended the output.
                for at, keys in typed[1:]:
                    self.assertTrue(raw[:at].endswith(b"=> "), (at, keys))
                self.assertEqual((ended, driver.ended), (len(raw), "prompt"))

    def test_countdown_gets_one_key_per_second_until_it_is_taken(self):
        # "2" then " 0": the key was taken at once; " 1" first: it came too
        # late for that second, so another goes.
        cases = [
            (b"Hit any key to stop autoboot:  2 ", 1),
            (b"Hit any key to stop autoboot:  2 \b\b\b 0 \r\n", 1),
            (b"Hit any key to stop autoboot:  2 \b\b\b 1 ", 2),
            (b"Hit any key to stop autoboot:  2 \b\b\b 1 \b\b\b 0 \r\n", 2),
            (b"U-Boot 2023.01\r\nNet:   No ethernet found.\r\n", 0),
        ]
        for console, presses in cases:
            with self.subTest(console=console):
                typed, ended = replay(uboot_run.ConsoleDriver([]), console)
                self.assertEqual([keys for _, keys in typed], [b" "] * presses)
                self.assertIsNone(ended)

    def test_without_commands_the_run_ends_at_the_prompt_after_the_drive_scan(self):
        raw = b"Hit any key to stop autoboot:  2 \b\b\b 0 \r\n=> virtio scan\r\n=> "
        typed, ended = replay(uboot_run.ConsoleDriver([]), raw)
        self.assertEqual([keys for _, keys in typed], [b" ", b"virtio scan\r"])
        self.assertEqual(ended, len(raw))

    def test_a_silent_machine_ends_the_run_once_the_transcript_is_complete(self):
        # Borvik's case: the expected last line, then nothing ever again.
        start = b"autoboot:  2 \b\b\b 0 \r\n=> virtio scan\r\n=> bootefi ${kernel_addr_r}\r\n"
        line = b"Generate a Interrupt\r\r\n"
        expected = ["=> bootefi ${kernel_addr_r}", "Generate a Interrupt"]
        clock = Clock()
        driver = uboot_run.ConsoleDriver(["bootefi ${kernel_addr_r}"], expected, settle=2.0, clock=clock)
        driver.typed = len(driver.queue)  # every command typed
        driver.typed_at = len(start)
        send = mock.Mock()
        self.assertFalse(driver(start + line[:8], send))  # not complete yet
        clock.now += 5
        self.assertFalse(driver(start + line[:8], send))
        self.assertFalse(driver(start + line[:-2], send))  # complete: the quiet starts
        clock.now += 1.9
        # The rest of the line break: the transcript is the same, but the
        # console was not quiet, so the quiet starts again.
        self.assertFalse(driver(start + line, send))
        clock.now += 1.9
        self.assertFalse(driver(start + line, send))
        clock.now += 0.1
        self.assertTrue(driver(start + line, send))
        self.assertEqual(driver.ended, "settled")
        send.assert_not_called()

    def test_output_after_the_expected_last_line_keeps_the_run_going(self):
        start = b"=> virtio scan\r\n=> bootefi ${kernel_addr_r}\r\nGenerate a Interrupt\r\n"
        expected = ["=> bootefi ${kernel_addr_r}", "Generate a Interrupt"]
        clock = Clock()
        driver = uboot_run.ConsoleDriver(["bootefi ${kernel_addr_r}"], expected, settle=2.0, clock=clock)
        driver.typed, driver.typed_at = len(driver.queue), 16
        self.assertFalse(driver(start, mock.Mock()))  # complete: the quiet starts
        clock.now += 1.5
        # More comes within the settle time: a line that is not expected is
        # never complete, however quiet the console stays after it.
        for raw in (start + b"!!!! X64 Exception", start + b"!!!! X64 Exception Type - 0D\r\n"):
            self.assertFalse(driver(raw, mock.Mock()), raw)
            clock.now += 10
            self.assertFalse(driver(raw, mock.Mock()), raw)
        self.assertIsNone(driver.ended)


class Transcripts(unittest.TestCase):
    def test_captured_session(self):
        actual = uboot_run.transcript_of(captured())
        self.assertTrue(transcript.matches(SESSION, actual), "\n".join(actual))
        # U-Boot's cursor save, size query and restore are gone, and so are
        # the boot noise and the runner's own virtio scan.
        self.assertEqual(actual[3], "No EFI system partition")
        self.assertFalse(any("\x1b" in line or "virtio scan" in line or "U-Boot" in line for line in actual))

    def test_session_that_never_started(self):
        raw = captured()
        self.assertIsNone(uboot_run.transcript_of(raw[: raw.index(b"=> virtio scan")]))

    def test_a_machine_that_stopped_after_a_line_ends_with_that_line(self):
        raw = captured()
        cut = raw[: raw.index(b"## Application failed, r = 14")]
        self.assertEqual(uboot_run.transcript_of(cut)[-1], "Print9Protocol not found")


class QemuCommand(unittest.TestCase):
    def test_u_boot_machine_without_network_or_reboot(self):
        with mock.patch.dict(os.environ, {"UBOOT_ROM": os.path.join(HERE, "UBootSession.serial.log")}):
            command = uboot_run.qemu_command("/staged/esp")
        self.assertEqual(command[command.index("-nic") + 1], "none")
        self.assertIn("-nodefaults", command)
        self.assertIn("-no-reboot", command)  # a triple fault ends QEMU instead of booting again
        self.assertFalse(any("netdev" in argument for argument in command))
        self.assertEqual(command[command.index("-machine") + 1], "pc")
        self.assertIn("if=virtio,format=raw,file=fat:rw:/staged/esp", command)

    def test_missing_firmware_names_its_package(self):
        with mock.patch.dict(os.environ, {"UBOOT_ROM": "/nonexistent/u-boot.rom"}):
            with self.assertRaisesRegex(transcript.RigError, "u-boot-qemu"):
                uboot_run.qemu_command("/staged/esp")


if __name__ == "__main__":
    unittest.main()
