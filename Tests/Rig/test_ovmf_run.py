# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the OVMF rig's own logic: console cleaning, transcript
extraction, expected-line patterns, the diff, the -kernel copy, QEMU's command
line, runs of several boots, the variable store cache and the boot file (the
run's skeleton and verdict: test_runner.py). The
.serial.log files are real OVMF serial output captured by the runner; no test
here boots."""

import argparse
import gc
import os
import socket
import tempfile
import threading
import time
import unittest
from unittest import mock

from Rig import ovmf_machine, ovmf_run, ovmf_store, transcript
from Rig import tpm

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The firmware tests whose commands and transcripts the captured logs are of.
FIRMWARE_TESTS = os.path.join(ROOT, "Tests", "Firmware")


# Firmware files that no test here boots: qemu_command() only names them.
FIRMWARE = ovmf_machine.Firmware("/x/CODE.fd", "/x/VARS.fd")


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
                self.assertEqual(transcript.console_lines(text), lines)

    def test_lone_carriage_return_overwrites_the_line_start(self):
        cases = [
            ("100000\r\r\n", ["100000", ""]),
            ("100000\rFS0:\\> x\r\n", ["FS0:\\> x", ""]),
            ("abcdef\rXY\r\n", ["XYcdef", ""]),
            ("\r\n\r\nline\r\n", ["", "", "line", ""]),
        ]
        for text, lines in cases:
            with self.subTest(text=text):
                self.assertEqual(transcript.console_lines(text), lines)


class Transcripts(unittest.TestCase):
    def test_captured_shell_session(self):
        actual = ovmf_machine.transcript_of(captured("ShellBasics.serial.log"), kernel=False)
        expected = transcript.read_expected(os.path.join(FIRMWARE_TESTS, "Shell", "Basics.expected"))
        self.assertTrue(transcript.matches(expected, actual), "\n".join(actual))
        # Neither the boot noise, the runner's own FS0: and reset -s, nor escapes.
        self.assertEqual(actual[0], "FS0:\\> echo hello")
        self.assertFalse(any("BdsDxe" in line or "reset -s" in line or "\x1b" in line for line in actual))

    def test_captured_kernel_image_comes_before_the_session(self):
        actual = ovmf_machine.transcript_of(captured("KernelImage.serial.log"), kernel=True)
        self.assertEqual(actual, [
            "probe says hi",
            "FS0:\\> dh -p F05976EF-83F1-4F3D-8619-F7595D41E561",
            "Handle dump by protocol 'F05976EF-83F1-4F3D-8619-F7595D41E561'",
        ])

    def test_shell_that_never_ran_the_script(self):
        boot_only = captured("ShellBasics.serial.log").split(b"Shell> ")[0]
        self.assertIsNone(ovmf_machine.transcript_of(boot_only, kernel=False))

    def test_captured_boot_application(self):
        actual = ovmf_machine.transcript_of(captured("BootApplication.serial.log"), kernel=False, boot_application=True)
        expected = transcript.read_expected(
            os.path.join(FIRMWARE_TESTS, "SecureBoot", "TypicalUse.expected"))
        self.assertTrue(transcript.matches(expected, actual), "\n".join(actual))
        # From the boot manager's first message on, without the screen
        # clears before it or any escape.
        self.assertTrue(actual[0].startswith("BdsDxe: loading Boot0001 "), actual[0])
        self.assertFalse(any("\x1b" in line for line in actual))

    def test_boot_manager_that_never_tried_an_option(self):
        log = captured("BootApplication.serial.log")
        before = log[: log.index(b"BdsDxe: ")]
        self.assertIsNone(ovmf_machine.transcript_of(before, kernel=False, boot_application=True))

    def test_until_cuts_after_the_first_line_holding_the_text(self):
        lines = ["BdsDxe: failed", "BdsDxe: No bootable option or device was found.", "BdsDxe: Press any key"]
        cases = [("No bootable option", lines[:2]), ("BdsDxe", lines[:1]), ("never shown", lines)]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(ovmf_machine.cut_after(lines, text), expected)

    def test_cut_off_session_keeps_what_was_printed(self):
        log = captured("ShellBasics.serial.log")
        cut = log[: log.index(b"reset -s")]
        actual = ovmf_machine.transcript_of(cut, kernel=False)
        self.assertEqual(actual[-2:], ["ls: File Not Found - 'FS0:\\'", "FS0:\\>"])


class ExpectedLines(unittest.TestCase):
    def test_placeholders(self):
        loaded = "Image 'FS0:\\Quellan.efi' loaded at "
        cases = [
            (loaded + "{ADDR} - Success", loaded + "6E4F000 - Success", True),
            (loaded + "{ADDR} - Success", loaded + " - Success", False),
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
                self.assertEqual(bool(transcript.line_pattern(expected).fullmatch(actual)), match)

    def test_a_line_matches_only_a_whole_line(self):
        """Every placeholder, at the line's end and start: what follows or
        precedes the value it stands for is never passed over; a value of
        "one or more" needs one."""
        # A value each placeholder stands for, and a character that would
        # lengthen that value past what the expected line allows.
        samples = {"HEX": ("7E00", "g"), "ADDR": ("DE32000", "z"), "HANDLE": ("B6", ":"), "DEC": ("1984", "x")}
        self.assertEqual(set(samples) | {"ANY"}, set(transcript.PLACEHOLDERS), "a placeholder without a case")
        cases = [("1984", "1984", True), ("1984", "19845", False), ("1984", "11984", False),
                 ("count {ANY}", "count 1984x", True), ("{ANY}.", "1984x", False),
                 ("count {DEC}", "count ", False), ("{DEC}", "", False)]
        for name, (value, extra) in samples.items():
            cases += [
                (f"at {{{name}}}", f"at {value}", True),
                (f"at {{{name}}}", f"at {value}{extra}", False),
                (f"at {{{name}}}", f"at {value} {value}", False),
                (f"{{{name}}} at", f"{extra}{value} at", False),
                (f"{{{name}}}", "", False),
                (f"at {{{name}}}", "at", False),
                (f"[{{{name}}}]", f"[{value}]{extra}", False),
            ]
        for expected, actual, match in cases:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(transcript.matches([expected], [actual]), match)
                self.assertEqual(transcript.line_matches(transcript.line_pattern(expected), actual), match)

    def test_trailing_blanks_do_not_count_on_either_side(self):
        """Consoles pad lines: trailing blanks are left out of both lines, in
        the match and in the diff; leading and inner blanks count."""
        cases = [
            ("FS0:\\>", "FS0:\\> ", True),
            ("FS0:\\> ", "FS0:\\>", True),
            ("count {DEC}  ", "count 1984\t", True),
            ("count {DEC}", "count 1984   ", True),
            ("a{ANY}", "a   ", True),
            ("", "    ", True),
            ("  indented", "indented", False),
            ("indented", "  indented", False),
            ("a b", "a  b", False),
            ("count {DEC} ", "count  1984", False),
        ]
        for expected, actual, match in cases:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(transcript.matches([expected], [actual]), match)
                diff = transcript.transcript_diff([expected], [actual], "blanks")
                self.assertEqual(diff == "", match, diff)
        # The rule is said where the placeholders are, in every command's --help.
        self.assertIn("trailing blanks do not count on either side", " ".join(transcript.placeholder_help().split()))

    def test_unknown_placeholder_is_an_error(self):
        with self.assertRaises(transcript.RigError):
            transcript.line_pattern("loaded at {ADRESS}")

    def test_whole_transcript_must_match_line_for_line(self):
        expected = ["FS0:\\> load Q.efi", "loaded at {ADDR}"]
        self.assertTrue(transcript.matches(expected, ["FS0:\\> load Q.efi", "loaded at 7E00"]))
        self.assertFalse(transcript.matches(expected, ["FS0:\\> load Q.efi"]))
        self.assertFalse(transcript.matches(expected, ["FS0:\\> load Q.efi", "loaded at 7E00", ""]))
        self.assertFalse(transcript.matches(expected, ["loaded at 7E00", "FS0:\\> load Q.efi"]))

    def test_diff_shows_only_real_differences(self):
        expected = ["FS0:\\> load Q.efi", "loaded at {ADDR}", "1984"]
        diff = transcript.transcript_diff(expected, ["FS0:\\> load Q.efi", "loaded at 7E00", "1985"], "story")
        self.assertIn("-1984\n+1985\n", diff)
        self.assertIn(" loaded at {ADDR}\n", diff)
        self.assertNotIn("7E00", diff)
        self.assertTrue(diff.startswith("--- expected (story)\n+++ actual\n"))


class Files(unittest.TestCase):
    def test_commands_drop_comments_and_blank_lines(self):
        with tempfile.NamedTemporaryFile("w", suffix=".nsh", delete=False) as nsh:
            nsh.write("# comment\n\nload Quellan.efi\r\n  # indented comment\nfor %i run (1 3)\n  Borvik.efi\nendfor\n")
        try:
            self.assertEqual(transcript.read_commands(nsh.name),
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
                with open(ovmf_machine.kernel_copy(image, work), "rb") as copy:
                    padded = copy.read()
                self.assertGreaterEqual(len(padded), minimum)
                self.assertGreater(len(padded), (setup_sectors or 4) * 512 + 512)
                self.assertEqual(padded[:size], bytes(data))
                self.assertEqual(padded[size:], bytes(len(padded) - size))

    def test_staged_startup_script_uses_crlf(self):
        with tempfile.TemporaryDirectory() as work:
            esp = ovmf_machine.stage(work, [], ["FS0:", "echo hi", "reset -s"])
            with open(os.path.join(esp, "startup.nsh"), "rb") as nsh:
                self.assertEqual(nsh.read(), b"FS0:\r\necho hi\r\nreset -s\r\n")

    def test_boot_image_is_the_removable_media_boot_file(self):
        with tempfile.TemporaryDirectory() as work:
            image = os.path.join(work, "Loader.efi")
            with open(image, "wb") as out:
                out.write(b"MZ loader")
            esp = ovmf_machine.stage(work, [], ["FS0:"], boot_image=image)
            with open(os.path.join(esp, "EFI", "BOOT", "BOOTX64.EFI"), "rb") as staged:
                self.assertEqual(staged.read(), b"MZ loader")
            self.assertFalse(os.path.exists(os.path.join(esp, "Loader.efi")))

    def test_missing_image_is_named(self):
        with tempfile.TemporaryDirectory() as work:
            with self.assertRaisesRegex(transcript.RigError, "Missing.efi"):
                ovmf_machine.stage(work, [os.path.join(work, "Missing.efi")], [])


class QemuCommand(unittest.TestCase):
    def test_no_network_backend_and_extra_devices(self):
        with tempfile.TemporaryDirectory() as work:
            variables = os.path.join(work, "given.fd")
            machine = ovmf_machine.Machine(work, work, variables, FIRMWARE, ("e1000,romfile=/x/Q.rom", "qemu-xhci"))
            command = ovmf_machine.qemu_command(machine, "stdio")
        self.assertIn("-nodefaults", command)  # no default NIC
        self.assertEqual(command[command.index("-net") + 1], "none")
        self.assertFalse({"-netdev", "-nic"} & set(command))
        self.assertIn(f"if=pflash,format=raw,file={variables}", command)
        self.assertEqual(command[-4:], ["-device", "e1000,romfile=/x/Q.rom", "-device", "qemu-xhci"])

    def test_device_with_a_network_backend_is_refused(self):
        for device in ["e1000,netdev=n0", "virtio-net-pci,netdev=user0", "vhost-vsock-pci"]:
            with self.subTest(device=device), tempfile.TemporaryDirectory() as work:
                with self.assertRaisesRegex(transcript.RigError, "without a network backend"):
                    ovmf_machine.qemu_command(ovmf_machine.Machine(work, work, "VARS.fd", FIRMWARE, (device,)), "stdio")


class SeveralBoots(unittest.TestCase):
    """run() with boot() replaced: what each boot was given, in order."""

    def run_boots(self, pairs, work):
        boots = []

        def fake_boot(machine, timeout, log_path, progress=None, watch=None):
            with open(os.path.join(machine.esp, "startup.nsh"), encoding="utf-8", newline="") as nsh:
                script = nsh.read().split("\r\n")[1:-2]
            with open(machine.variables, "rb") as store:
                found = store.read()
            boots.append({"script": script, "variables": machine.variables, "found": found,
                          "esp": machine.esp, "log": log_path, "devices": machine.devices})
            with open(machine.variables, "ab") as store:
                store.write(b"written by boot %d" % len(boots))
            return captured("ShellBasics.serial.log"), False, ""

        # The boots write to their store: give them a template of their own,
        # so that not even a broken rig can write to the firmware's.
        template = os.path.join(work, "VARS.fd")
        with open(template, "wb") as firmware:
            firmware.write(b"template ")
        environment = mock.patch.dict(os.environ, {"OVMF_VARS": template, "OVMF_CODE": template})
        args = argparse.Namespace(
            name="T", commands=None, expected=None, boot=pairs, image=[], log=os.path.join(work, "T.serial.log"),
            vars_cache=None, timeout=10, kernel=None, device=["e1000"], progress=False, print_transcript=False,
            keep=False, boot_file=None, secure_boot=False, until=None)
        with mock.patch.object(ovmf_run, "boot", fake_boot), environment:
            status = ovmf_run.run(args)
        return status, boots

    def test_boots_share_one_store_and_esp_and_stop_at_the_first_failure(self):
        shell = os.path.join(FIRMWARE_TESTS, "Shell", "Basics")
        with tempfile.TemporaryDirectory() as work:
            other = os.path.join(work, "other.nsh")
            with open(other, "w", encoding="utf-8") as nsh:
                nsh.write("echo two\n")
            wrong = os.path.join(work, "wrong.expected")
            with open(wrong, "w", encoding="utf-8") as expected:
                expected.write("FS0:\\> echo nothing like it\n")
            pairs = [[shell + ".nsh", shell + ".expected"], [other, shell + ".expected"],
                     [shell + ".nsh", wrong], [shell + ".nsh", shell + ".expected"]]
            with mock.patch("sys.stderr"):
                status, boots = self.run_boots(pairs, work)
            self.assertEqual(status, 1)
            self.assertEqual(len(boots), 3)  # the fourth never ran
            # Each boot finds what the one before wrote in the store.
            self.assertTrue(boots[1]["found"].endswith(b"written by boot 1"))
            self.assertTrue(boots[2]["found"].endswith(b"written by boot 1written by boot 2"))
            self.assertEqual({b["esp"] for b in boots}, {boots[0]["esp"]})
            self.assertEqual(boots[1]["script"], ["echo two"])
            self.assertEqual([os.path.basename(b["log"]) for b in boots],
                             ["T.boot1.serial.log", "T.boot2.serial.log", "T.boot3.serial.log"])
            self.assertEqual(boots[0]["devices"], ("e1000",))

    def test_one_boot_keeps_its_log_name(self):
        shell = os.path.join(FIRMWARE_TESTS, "Shell", "Basics")
        with tempfile.TemporaryDirectory() as work:
            status, boots = self.run_boots([[shell + ".nsh", shell + ".expected"]], work)
            self.assertEqual(status, 0)
            self.assertEqual(os.path.basename(boots[0]["log"]), "T.serial.log")


class SecureBootRun(unittest.TestCase):
    def test_secure_boot_boots_its_pair_from_a_fresh_store_with_the_boot_file(self):
        calls = []

        def fake_boot(machine, timeout, log_path, progress=None, watch=None):
            with open(machine.variables, "rb") as store:
                found = store.read()
            with open(os.path.join(machine.esp, ovmf_machine.BOOT_FILE), "rb") as boot_file:
                staged = boot_file.read()
            calls.append({"firmware": machine.firmware, "found": found, "staged": staged,
                          "stops": watch(b"... BdsDxe: No bootable option", None)})
            with open(machine.variables, "ab") as store:
                store.write(b"written")
            return captured("BootApplication.serial.log"), False, ""

        with tempfile.TemporaryDirectory() as work:
            code, template, loader = (os.path.join(work, name) for name in ("CODE.fd", "VARS.fd", "Loader.efi"))
            for path, data in ((code, b"code"), (template, b"snakeoil store"), (loader, b"MZ loader")):
                with open(path, "wb") as file:
                    file.write(data)
            args = argparse.Namespace(
                name="T", commands=None, expected=None, boot=[], image=[], log=os.path.join(work, "T.serial.log"),
                vars_cache=None, timeout=10, kernel=None, device=[], progress=False, print_transcript=False,
                keep=False, boot_file=loader, secure_boot=True, until="No bootable option")
            with mock.patch.object(ovmf_run, "boot", fake_boot), \
                    mock.patch.object(ovmf_machine, "SECURE_BOOT_CODE", code), \
                    mock.patch.object(ovmf_machine, "SECURE_BOOT_VARS", template):
                self.assertEqual(ovmf_run.run(args), 0)
            secure = ovmf_machine.Firmware(code, template, ovmf_machine.SECURE_BOOT_QEMU_ARGS)
            self.assertEqual(calls, [{"firmware": secure, "found": b"snakeoil store", "staged": b"MZ loader",
                                      "stops": True}])
            with open(template, "rb") as file:
                self.assertEqual(file.read(), b"snakeoil store", "the boot wrote to the template")
            with open(args.log + ".transcript", encoding="utf-8") as transcript:
                self.assertTrue(transcript.readline().startswith("BdsDxe: loading Boot0001 "))

    def test_secure_boot_refuses_the_cached_store(self):
        with mock.patch("sys.stderr"), self.assertRaises(SystemExit) as exit:
            ovmf_run.main(["--secure-boot", "--vars-cache", "/tmp/cache"])
        self.assertEqual(exit.exception.code, 2)


class ShellStart(unittest.TestCase):
    """boot()'s watch on captured consoles, fed as they came, in pieces."""

    def watch_console(self, name):
        progress, keys = [], []

        def fake_console(command, work, timeout, log_path, watch=None, tick=1.0):
            raw = captured(name)
            for end in range(0, len(raw) + 256, 256):
                watch(raw[:end], keys.append)
            return raw, False, ""

        with mock.patch.object(ovmf_machine, "run_console", fake_console), tempfile.TemporaryDirectory() as work:
            machine = ovmf_machine.Machine(work, work, os.path.join(work, "given.fd"), FIRMWARE)
            ovmf_machine.boot(machine, 10, os.path.join(work, "T.serial.log"), progress=progress.append)
        return progress, keys

    def test_shell_start_is_told_once_with_or_without_the_countdown(self):
        # With the countdown (the firmware's template store), one key per
        # countdown step; without it (the cached store's ShellOpt), no key at all.
        cases = [("ShellBasics.serial.log", 1), ("ShellBasicsWithoutCountdown.serial.log", 0)]
        for name, countdown_steps in cases:
            with self.subTest(log=name):
                progress, keys = self.watch_console(name)
                self.assertEqual(progress, ["shell started, running the script"])
                self.assertEqual(keys, [b"\r"] * countdown_steps)
                self.assertIsNotNone(ovmf_machine.transcript_of(captured(name), kernel=False))


class TpmStandIn(unittest.TestCase):
    """boot() with QEMU replaced: the TPM stand-in is up before QEMU starts
    and gone after it, however the boot ends."""

    def test_tpm_is_ready_for_qemu_and_stopped_after(self):
        def powered_off():
            return captured("ShellBasics.serial.log"), False, ""

        def failed():
            raise transcript.RigError("QEMU failed")

        for name, ending in (("powered off", powered_off), ("QEMU failed", failed)):
            with self.subTest(ending=name), tempfile.TemporaryDirectory() as work:
                seen = {}

                def fake_console(command, console_work, timeout, log_path, watch=None, tick=1.0):
                    chardev = command[command.index("-chardev") + 1]
                    seen["control"] = chardev.split("path=", 1)[1]
                    seen["device"] = command[command.index("-device") + 1]
                    with socket.socket(socket.AF_UNIX) as control:
                        control.connect(seen["control"])  # swtpm listens already
                    return ending()

                with mock.patch.object(ovmf_machine, "run_console", fake_console):
                    try:
                        machine = ovmf_machine.Machine(work, work, os.path.join(work, "given.fd"), FIRMWARE)
                        ovmf_machine.boot(machine, 10, os.path.join(work, "T.serial.log"))
                    except transcript.RigError:
                        pass
                self.assertEqual(seen["device"], "tpm-crb,tpmdev=tpm")
                with socket.socket(socket.AF_UNIX) as control, \
                        self.assertRaises((ConnectionRefusedError, FileNotFoundError)):
                    control.connect(seen["control"])

    def test_a_deep_work_folder_keeps_the_socket_within_its_limit(self):
        # A Unix socket's path holds at most 107 bytes; the work folder of a
        # boot in a deep build folder is longer than that.
        with tempfile.TemporaryDirectory() as top:
            work = os.path.join(top, *(["a-build-folder-of-forty-characters-long"] * 5))
            os.makedirs(work)
            self.assertGreater(len(work), 200)
            with tpm.TpmStandIn(work) as stand_in:
                self.assertLess(len(stand_in.control.encode()), 108)
                with socket.socket(socket.AF_UNIX) as control:
                    control.connect(stand_in.control)
                socket_folder = os.path.dirname(stand_in.control)
                self.assertEqual(os.stat(socket_folder).st_mode & 0o777, 0o700)
            self.assertFalse(os.path.exists(socket_folder))

    def test_a_dropped_stand_in_is_killed(self):
        # Started without a with block and then dropped: the emulator goes
        # with the object, as it goes at the end of a with block.
        for ending in ("with block", "dropped"):
            with self.subTest(ending=ending), tempfile.TemporaryDirectory() as work:
                if ending == "with block":
                    with tpm.TpmStandIn(work) as stand_in:
                        process = stand_in.process
                        self.assertIsNone(process.poll())
                else:
                    stand_in = tpm.TpmStandIn(work)
                    stand_in.start()
                    process = stand_in.process
                    self.assertIsNone(process.poll())
                    del stand_in
                    gc.collect()
                self.assertIsNotNone(process.poll(), "the TPM emulator still runs")


class ShellOptions(unittest.TestCase):
    def test_the_store_script_sets_the_options_with_their_terminating_nul(self):
        setvar = ovmf_store.STORE_SCRIPT[0]
        self.assertTrue(setvar.startswith(f"setvar ShellOpt -guid {ovmf_store.SHELL_OPTIONS_GUID} -bs -nv ="), setvar)
        value = bytes.fromhex(setvar.split("=", 1)[1])
        self.assertEqual(value, "Shell -delay 0\0".encode("utf-16-le"))

    def test_the_store_boot_must_show_exactly_the_options(self):
        session = ovmf_machine.transcript_of(captured("MakeStore.serial.log"), kernel=False)
        header = next(line for line in session if line.startswith("Variable "))
        last = session[session.index(header) + 2]
        cases = [
            ("as made", session, True),
            ("other data", [line.replace("30 00 00 00", "31 00 00 00") for line in session], False),
            ("without the NUL", [line.replace("0x1E", "0x1C") if line == header else
                                 line.replace(" 00 00        ", "              ") for line in session], False),
            ("volatile", [line.replace("NV+BS", "BS") for line in session], False),
            ("cut short", session[:session.index(last)], False),
            ("not set", [line for line in session if not line.startswith(("Variable ", "  0000"))], False),
        ]
        for name, lines, shown in cases:
            with self.subTest(case=name):
                self.assertEqual(ovmf_store.shell_options_shown(lines), shown)


class VariableStoreCache(unittest.TestCase):
    """cached_store() with the boot that makes the store replaced."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.code = os.path.join(self.work.name, "CODE.fd")
        self.template = os.path.join(self.work.name, "VARS.fd")
        for path in (self.code, self.template):
            with open(path, "wb") as firmware:
                firmware.write(b"firmware " + path.encode())
        environment = mock.patch.dict(os.environ, {"OVMF_CODE": self.code, "OVMF_VARS": self.template})
        environment.start()
        self.addCleanup(environment.stop)
        self.made = []
        maker = mock.patch.object(ovmf_store, "_make_store", self.fake_make_store)
        maker.start()
        self.addCleanup(maker.stop)
        self.cache = os.path.join(self.work.name, "cache")

    def fake_make_store(self, cache_dir, firmware, target, progress):
        self.made.append(target)
        time.sleep(0.3)  # long enough for the other runs to come asking
        partial = target + ".partial"
        with open(firmware.template, "rb") as source, open(partial, "wb") as store:
            store.write(source.read() + b" after one boot")
        os.replace(partial, target)

    def test_parallel_runs_make_the_store_once(self):
        stores = []
        runs = [threading.Thread(target=lambda: stores.append(ovmf_store.cached_store(self.cache)))
                for _ in range(6)]
        for thread in runs:
            thread.start()
        for thread in runs:
            thread.join()
        self.assertEqual(len(self.made), 1)
        self.assertEqual(len(stores), 6)
        self.assertEqual(set(stores), {self.made[0]})

    def test_each_run_gets_a_fresh_copy(self):
        first = ovmf_store.variable_store(self.work.name, self.cache)
        with open(first, "ab") as store:
            store.write(b" and what a test wrote")
        os.unlink(first)
        again = ovmf_store.variable_store(self.work.name, self.cache)
        with open(again, "rb") as store:
            self.assertEqual(store.read(), b"firmware " + self.template.encode() + b" after one boot")
        self.assertEqual(len(self.made), 1)

    def test_another_firmware_gets_its_own_store(self):
        first = ovmf_store.cached_store(self.cache)
        with open(self.template, "ab") as firmware:
            firmware.write(b" of another package version")
        second = ovmf_store.cached_store(self.cache)
        self.assertNotEqual(first, second)
        self.assertEqual(self.made, [first, second])
        with open(self.code, "ab") as firmware:
            firmware.write(b" and new code")
        self.assertNotEqual(ovmf_store.cached_store(self.cache), second)
        self.assertEqual(len(self.made), 3)


if __name__ == "__main__":
    unittest.main()
