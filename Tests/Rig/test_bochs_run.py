# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the Bochs rig's own logic: the transcript it cuts from the serial
log, how it reads the way Bochs ended, its verdict, the configuration and
script it stages, and that no process outlives the time limit.
TypicalUseOnBochs.serial.log is real serial output of OVMF under Bochs
(athlon64_clawhammer), captured by the runner with the typical use's script;
BochsPowerOff.output and BochsBadCpu.output are what Bochs printed on that
boot and on one with a CPU model it does not know. No test here boots."""

import contextlib
import io
import os
import tempfile
import time
import unittest
from unittest import mock

from Rig import bochs_run
from Rig.transcript import matches, read_expected

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

TYPICAL_USE = os.path.join(ROOT, "scripts", "lib", "TypicalUse")


def fixture(name, mode="rb"):
    with open(os.path.join(HERE, name), mode) as captured:
        return captured.read()


def expected_typical_use():
    return read_expected(TYPICAL_USE + ".expected")


class Transcripts(unittest.TestCase):
    def test_captured_typical_use_matches_the_demo_transcript(self):
        actual = bochs_run.transcript_of(fixture("TypicalUseOnBochs.serial.log"))
        self.assertTrue(matches(expected_typical_use(), actual), "\n".join(actual))
        # From the first command after the runner's FS0: up to (without) its
        # reset -s: no countdown, no mapping table, no escapes.
        self.assertEqual(actual[0], "FS0:\\> load Quellan.efi")
        self.assertEqual(actual[-2:], ["1987", ""])
        self.assertFalse(any("\x1b" in line or "\r" in line or "reset -s" in line or "startup.nsh" in line
                             for line in actual))

    def test_cut_logs(self):
        raw = fixture("TypicalUseOnBochs.serial.log")
        cases = [
            # The shell never reached the script: no transcript at all.
            ("before the script", raw[:raw.index(b"FS0:\r")], None),
            # The machine stopped in the middle (e.g. an exception): the
            # transcript ends with what came last.
            ("before the last counter", raw[:raw.index(b"1987")], "Find Print9Protocol."),
            ("in the middle of a line", raw[:raw.index(b"1987") + 2], "19"),
            # The last prompt is shown, the shell never echoed reset -s.
            ("before the power-off", raw[:raw.index(b"reset -s")], "FS0:\\>"),
        ]
        for name, cut, last in cases:
            with self.subTest(name):
                actual = bochs_run.transcript_of(cut)
                self.assertEqual(actual if last is None else actual[-1], last)


class ExitMessages(unittest.TestCase):
    def test_messages(self):
        bad_cpu = fixture("BochsBadCpu.output", "r")
        cases = [
            ("power-off", fixture("BochsPowerOff.output", "r"), bochs_run.POWER_OFF),
            # The message names the staged configuration's line.
            ("unknown CPU model", bad_cpu, bad_cpu.split("[      ] ")[-1].split("\n")[0]),
            ("killed, no message", "Next at t=0\n(0) [0x0000fffffff0] f000:fff0 (unk. ctxt): mov eax, cr0\n", None),
            ("a message of two lines",
             "=====\nBochs is exiting with the following message:\n[CPU0  ] exception(): 3rd (13) exception with no"
             "\n resolution\n=====\n", "exception(): 3rd (13) exception with no resolution"),
        ]
        self.assertTrue(cases[1][2].endswith("bochsrc:4: cpu directive malformed."), cases[1][2])
        for name, output, message in cases:
            with self.subTest(name):
                self.assertEqual(bochs_run.exit_message(output), message)


class Verdict(unittest.TestCase):
    """run() on a captured boot: Bochs itself is replaced by what it left."""

    def run_captured(self, expected_lines, serial, output, timed_out=False):
        with tempfile.TemporaryDirectory() as work:
            expected = os.path.join(work, "TypicalUse.expected")
            with open(expected, "w", encoding="utf-8") as file:
                file.write("".join(line + "\n" for line in expected_lines))
            log = os.path.join(work, "Case.serial.log")
            stderr = io.StringIO()
            with mock.patch.object(bochs_run, "run_bochs", return_value=(serial, timed_out, output)), \
                    mock.patch.object(bochs_run, "firmware_file", return_value="/ovmf/OVMF.fd"), \
                    mock.patch.object(bochs_run, "bochs_binary", return_value="/bin/bochs"), \
                    mock.patch.object(bochs_run, "private_network_prefix", return_value=()), \
                    contextlib.redirect_stderr(stderr):
                status = bochs_run.main(["--name", "firmware.Bochs.Case", "--commands", TYPICAL_USE + ".nsh",
                                         "--expected", expected, "--log", log])
            with open(log + ".transcript", encoding="utf-8") as saved:
                transcript = saved.read().splitlines()
        return status, stderr.getvalue(), transcript

    def test_captured_boot_passes(self):
        status, said, transcript = self.run_captured(expected_typical_use(), fixture("TypicalUseOnBochs.serial.log"),
                                                     fixture("BochsPowerOff.output", "r"))
        self.assertEqual((status, said), (0, ""))
        self.assertEqual(transcript[4], "1984")

    def test_a_wrong_counter_fails_with_a_diff_of_that_line(self):
        wrong = ["1985" if line == "1984" else line for line in expected_typical_use()]
        status, said, _ = self.run_captured(wrong, fixture("TypicalUseOnBochs.serial.log"),
                                            fixture("BochsPowerOff.output", "r"))
        self.assertEqual(status, 1)
        self.assertIn("FAIL firmware.Bochs.Case: the transcript differs from the expected one", said)
        diff = [line for line in said.splitlines() if line[:1] in "+-" and line[:3] not in ("---", "+++")]
        self.assertEqual(diff, ["-1985", "+1984"])

    def test_rig_failures(self):
        serial = fixture("TypicalUseOnBochs.serial.log")
        cases = [
            # What Bochs said comes on a line of its own, after the problem.
            ("stopped on its own", serial[:serial.index(b"FS0:\r")], fixture("BochsBadCpu.output", "r"), False,
             "Bochs stopped before the power-off; the shell never ran the script\n",
             r"\nBochs said: \S*/bochsrc:4: cpu directive malformed\.\nfull serial log: "),
            ("time limit", serial[:serial.index(b"1987")], "Next at t=0\n", True,
             "Bochs did not power off within 120 s and was killed\n", None),
            # A full transcript is no pass if Bochs did not end by the
            # power-off (here: it said nothing at all).
            ("no power-off", serial, "", False, "Bochs stopped before the power-off\n", r"\nBochs said: nothing\n"),
        ]
        for name, cut, output, timed_out, problem, bochs_said in cases:
            with self.subTest(name):
                status, said, _ = self.run_captured(expected_typical_use(), cut, output, timed_out)
                self.assertEqual(status, 2)
                self.assertIn(f"ERROR firmware.Bochs.Case: {problem}", said)
                if bochs_said is None:
                    self.assertNotIn("Bochs said:", said)
                else:
                    self.assertRegex(said, bochs_said)
                self.assertIn("Bochs's log: ", said)


class CommandLine(unittest.TestCase):
    def test_there_is_no_interactive_run(self):
        # The common options without --shell: argparse refuses it (status 2)
        # rather than a run that would boot without a terminal.
        stderr = io.StringIO()
        with contextlib.redirect_stderr(stderr), self.assertRaises(SystemExit) as refused:
            bochs_run.main(["--shell"])
        self.assertEqual(refused.exception.code, 2)
        self.assertIn("unrecognized arguments: --shell", stderr.getvalue())


class Staging(unittest.TestCase):
    def test_configuration(self):
        machine = bochs_run.Machine("tigerlake", "/usr/share/ovmf/OVMF.fd", "/b/Case.serial.log", "/b/Case.bochs.log")
        lines = bochs_run.configuration("/w/esp", machine)
        for line in [
            'romimage: file="/usr/share/ovmf/OVMF.fd", address=0xffe00000',  # 2 MiB ending at 4 GiB
            "cpu: model=tigerlake, count=1, reset_on_triple_fault=0",
            "pci: enabled=1, chipset=i440fx",
            'ata0-master: type=disk, mode=vvfat, path="/w/esp"',
            'com1: enabled=1, mode=file, dev="/b/Case.serial.log"',
            'display_library: rfb, options="timeout=0"',  # no window, and no wait for a viewer
            'log: "/b/Case.bochs.log"',
        ]:
            self.assertIn(line, lines)

    def test_a_path_that_would_break_the_configuration_is_refused(self):
        for path in ('/w/"esp', "/w/esp\nlog: /etc/x"):
            with self.subTest(path=path):
                with self.assertRaisesRegex(bochs_run.RigError, "not usable in a Bochs configuration"):
                    bochs_run.configuration(path, bochs_run.Machine("tigerlake", "/ovmf/OVMF.fd", "/b/s.log",
                                                                    "/b/b.log"))

    def test_staged_folder(self):
        with tempfile.TemporaryDirectory() as work:
            image = os.path.join(work, "Vornak.efi")
            with open(image, "wb") as file:
                file.write(b"MZ")
            stage = os.path.join(work, "stage")
            os.mkdir(stage)
            bochs_run.stage(stage, [image], ["Vornak.efi"],
                            bochs_run.Machine("tigerlake", "/ovmf/OVMF.fd", "/b/s.log", "/b/b.log"))
            self.assertEqual(sorted(os.listdir(os.path.join(stage, "esp"))), ["Vornak.efi", "startup.nsh"])
            with open(os.path.join(stage, "esp", "startup.nsh"), "rb") as nsh:
                self.assertEqual(nsh.read(), b"FS0:\r\nVornak.efi\r\nreset -s\r\n")
            # Without the command file, Bochs's debugger waits at its prompt.
            with open(os.path.join(stage, "debugger.rc"), encoding="utf-8") as rc:
                self.assertEqual(rc.read(), "c\n")
            with mock.patch.object(bochs_run, "bochs_binary", return_value="/bin/bochs"):
                command = bochs_run.bochs_command(stage, ("unshare", "--net", "--map-root-user"))
            self.assertEqual(command, ["unshare", "--net", "--map-root-user", "/bin/bochs",
                                       "-f", os.path.join(stage, "bochsrc"), "-rc", os.path.join(stage, "debugger.rc")])

    def test_bochs_log_lies_beside_the_serial_log(self):
        self.assertEqual(bochs_run.bochs_log_path("/b/Case.serial.log"), "/b/Case.bochs.log")
        self.assertEqual(bochs_run.bochs_log_path("/b/serial"), "/b/serial.bochs.log")


def running(pid):
    """Whether the process runs (a zombie waiting to be reaped does not)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class TimeLimit(unittest.TestCase):
    def test_the_whole_process_group_is_killed(self):
        # A stand-in for Bochs that starts a child of its own and never ends.
        with tempfile.TemporaryDirectory() as work:
            child = os.path.join(work, "child.pid")
            command = ["sh", "-c", f'sleep 60 & echo $! > "{child}"; echo started; wait']
            started = time.monotonic()
            raw, timed_out, printed = bochs_run.run_bochs(command, work, os.path.join(work, "none.log"), 1.0)
            self.assertTrue(timed_out)
            self.assertLess(time.monotonic() - started, 10)
            self.assertEqual((raw, printed), (b"", "started\n"))
            with open(child, encoding="utf-8") as file:
                pid = int(file.read())
            deadline = time.monotonic() + 5
            while running(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(running(pid), f"the stand-in's child {pid} outlived the time limit")

    def test_bochs_that_stays_after_its_exit_message_is_ended(self):
        # As after a write to the vvfat disk: the message, then a question
        # nobody answers.
        with tempfile.TemporaryDirectory() as work:
            command = ["sh", "-c", "printf '=====\\nBochs is exiting with the following message:\\n"
                                   "[ACPI  ] ACPI control: soft power off\\n=====\\n'; exec sleep 60"]
            started = time.monotonic()
            _, timed_out, printed = bochs_run.run_bochs(command, work, os.path.join(work, "none.log"), 30)
            self.assertLess(time.monotonic() - started, bochs_run.EXIT_GRACE + 5)
            self.assertFalse(timed_out)
            self.assertEqual(bochs_run.exit_message(printed), bochs_run.POWER_OFF)

    def test_a_run_that_ends_by_itself_is_no_time_out(self):
        with tempfile.TemporaryDirectory() as work:
            serial = os.path.join(work, "s.log")
            command = ["sh", "-c", f'printf "UEFI Interactive Shell" > "{serial}"; exit 1']
            raw, timed_out, _ = bochs_run.run_bochs(command, work, serial, 30)
            self.assertEqual((raw, timed_out), (b"UEFI Interactive Shell", False))


if __name__ == "__main__":
    unittest.main()
