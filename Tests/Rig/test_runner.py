# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the run every firmware runner shares (Rig/runner.py): the verdict
and its exit status, the staging folder, and the whole skeleton of a run on a
stand-in firmware that gives only its own part (its staging, its boot, its
transcript and its problems), as a fourth firmware would. No emulator runs:
the stand-in's console answers each command itself."""

import contextlib
import io
import multiprocessing
import os
import re
import shutil
import sys
import tempfile
import time
import unittest
from unittest import mock

from Rig import runner, transcript
from Rig.transcript import console_lines

SESSION_START = "stand-in firmware ready"
# What the stand-in's `violate` prints: a protection driver's report.
VIOLATION = "Protect: write at 7E00 in App.efi .text, by App.efi .text at 7E0A; the boot ends"


def pe_file(path, subsystem, text=b""):
    """A file with the headers of a PE32+ image of subsystem, then text."""
    header = bytearray(0x40 + 24 + 240)
    header[0:2] = b"MZ"
    header[0x3C:0x40] = (0x40).to_bytes(4, "little")
    header[0x40:0x44] = b"PE\0\0"
    header[0x40 + 24:0x40 + 26] = b"\x0b\x02"
    header[0x40 + 92:0x40 + 94] = subsystem.to_bytes(2, "little")
    with open(path, "wb") as image:
        image.write(bytes(header) + text)
    return path


# How long a stand-in boot or a test waits for the other run at most, seconds:
# a bound on a wait that an event ends, not a measured time.
WAIT_BOUND = 60


def wait_for(path):
    """Wait until path exists (another process makes it)."""
    deadline = time.monotonic() + WAIT_BOUND
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} never appeared")
        time.sleep(0.01)


class StandIn(runner.Firmware):
    """A firmware whose console is made up in the boot: after its banner and
    SESSION_START, each command as "> command" and its answer: `echo X` prints
    X, `ls` the staged files, `hang` nothing more until the time limit,
    `block FOLDER` writes the console so far to the log, says the log's path
    in FOLDER/ready and waits for FOLDER/release, `load X` loads a staged
    driver as the shell does (which says it refuses if the file holds
    "refuse"), `violate` prints VIOLATION and ends the boot. With
    --no-session it never gets to SESSION_START. Several boots come from
    --boot COMMANDS EXPECTED, as on OVMF."""

    rig = "standin"
    emulator = "StandIn"

    def __init__(self):
        self.booted = []  # the plans the boots were given
        self.staged = None  # the staging folder of the last boot

    def add_options(self, parser):
        parser.add_argument("--no-session", action="store_true")
        parser.add_argument("--boot", nargs=2, action="append", default=[])

    def scripts(self, args):
        return super().scripts(args) + [tuple(pair) for pair in args.boot]

    def stage(self, run):
        return runner.stage_images(run.work, run.args.image)

    def booting(self, run):
        return "the stand-in"

    def boot(self, run, plan):
        self.booted.append(plan)
        self.staged = run.work
        console = "\x1b[2Jbanner\r\n"
        timed_out = False
        if not run.args.no_session:
            console += SESSION_START + "\r\n"
            for command in plan.commands:
                console += f"> {command}\r\n"
                if command == "hang":
                    timed_out = True
                    break
                if command == "ls":
                    console += "".join(name + "\r\n" for name in sorted(os.listdir(run.machine)))
                elif command.startswith("block "):
                    folder = command[len("block "):]
                    with open(plan.log_path, "wb") as log:
                        log.write(console.encode())
                    with open(os.path.join(folder, "ready.part"), "w", encoding="utf-8") as ready:
                        ready.write(plan.log_path)
                    os.rename(os.path.join(folder, "ready.part"), os.path.join(folder, "ready"))
                    wait_for(os.path.join(folder, "release"))
                elif command.startswith("load "):
                    name = command[len("load "):]
                    with open(os.path.join(run.machine, name), "rb") as driver:
                        refuses = b"refuse" in driver.read()
                    console += ("Protect: not loaded: taken\r\nImage 'FS0:\\" + name + "' error in StartImage: "
                                "Already started\r\n") if refuses else (
                        "Protect: guarding\r\nImage 'FS0:\\" + name + "' loaded at 7E00 - Success\r\n")
                elif command == "violate":
                    console += "\r\n" + VIOLATION + "\r\n\r\n"
                    break
                elif command.startswith("echo "):
                    console += command[len("echo "):] + "\r\n"
        raw = console.encode()
        with open(plan.log_path, "wb") as log:
            log.write(raw)
        return runner.Ran(raw, timed_out, "stand-in says hello", "all done")

    def transcript(self, run, ran):
        lines = console_lines(ran.raw.decode())
        if SESSION_START not in lines:
            return None
        session = lines[lines.index(SESSION_START) + 1:]
        return session[:-1] if session and session[-1] == "" else session

    def notes(self, run, ran, seconds):
        return ["stand-in note"]


class Verdict(unittest.TestCase):
    """runner.verdict() on an actual transcript: the exit status."""

    def test_status_of_each_outcome(self):
        cases = [
            ("no expected transcript: only printed", None, ["FS0:\\> echo hi", "hi"], None, runner.MATCHES),
            ("matches", ["FS0:\\> echo hi", "{ANY}"], ["FS0:\\> echo hi", "hi"], None, runner.MATCHES),
            ("differs", ["FS0:\\> echo hi", "ho"], ["FS0:\\> echo hi", "hi"], None, runner.DIFFERS),
            ("empty expected, empty actual", [], [], None, runner.MATCHES),
            ("empty expected, something printed", [], ["FS0:\\> echo hi"], None, runner.DIFFERS),
            ("empty expected, one empty line", [], [""], None, runner.DIFFERS),
            ("matches, but the rig failed", ["hi"], ["hi"], "QEMU did not power off", runner.RIG_ERROR),
        ]
        self.assertEqual((runner.MATCHES, runner.DIFFERS, runner.RIG_ERROR, runner.INTERRUPTED), (0, 1, 2, 130))
        for name, expected, actual, problem, status in cases:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as work, mock.patch("sys.stderr"):
                given = None if expected is None else transcript.Expected(expected, "T.expected")
                outcome = runner.Outcome(actual, os.path.join(work, "T.serial.log"), problem)
                self.assertEqual(runner.verdict("T", given, outcome), status)


class Staging(unittest.TestCase):
    """runner.staging(), the runners' folder of staged files: kept with
    --keep (and said where), else removed, also when the run fails."""

    def test_kept_or_removed_however_the_run_ends(self):
        cases = [(False, False), (False, True), (True, False), (True, True)]
        for keep, fails in cases:
            with self.subTest(keep=keep, fails=fails), mock.patch("sys.stderr") as stderr:
                try:
                    with runner.staging("rig-test-", keep, "T") as work:
                        open(os.path.join(work, "staged"), "w").close()
                        if fails:
                            raise transcript.RigError("the boot failed")
                except transcript.RigError:
                    pass
                said = "".join(call.args[0] for call in stderr.write.call_args_list)
                self.assertEqual(os.path.isfile(os.path.join(work, "staged")), keep)
                self.assertEqual(said, f"T: staged files kept in {work}\n" if keep else "")
                if keep:
                    shutil.rmtree(work)


class StandInRun(unittest.TestCase):
    """runner.main() with the stand-in firmware: the whole run but the boot."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.log = os.path.join(self.folder, "T.serial.log")
        self.image = self.file("App.efi", "MZ")
        self.firmware = StandIn()

    def file(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def run_stand_in(self, commands, expected=None, *options, log=True, stem="T"):
        """The run's exit status, stdout and stderr lines, and the saved
        transcript (None if none). log: the run is given --log self.log (or
        its default log); stem: its files' names."""
        argv = ["--name", "T", "--timeout", "5", "--image", self.image,
                "--commands", self.file(f"{stem}.txt", "".join(line + "\n" for line in commands))]
        argv += ["--log", self.log] if log else []
        if expected is not None:
            argv += ["--expected", self.file(f"{stem}.expected", "".join(line + "\n" for line in expected))]
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            try:
                status = runner.main(self.firmware, "the stand-in firmware", argv + list(options))
            except SystemExit as refused:  # a usage error
                status = refused.code
        log_path = self.log if log or not self.firmware.booted else self.firmware.booted[-1].log_path
        try:
            with open(log_path + ".transcript", encoding="utf-8") as saved:
                saved_transcript = saved.read().splitlines()
        except FileNotFoundError:
            saved_transcript = None
        return status, stdout.getvalue().splitlines(), stderr.getvalue().splitlines(), saved_transcript

    def start_blocked_run(self, log=True):
        """A run in a process of its own that stops in its boot, its log
        written so far, until release() (its exit status from join()); and the
        path of its serial log once it is there."""
        folder = tempfile.mkdtemp(dir=self.folder)
        context = multiprocessing.get_context("fork")

        def blocked():
            commands = ["echo first", f"block {folder}"]
            expected = ["> echo first", "first", f"> block {folder}"]
            sys.exit(self.run_stand_in(commands, expected, log=log, stem="first")[0])
        process = context.Process(target=blocked)
        process.start()
        self.addCleanup(lambda: process.is_alive() and process.kill())
        wait_for(os.path.join(folder, "ready"))
        with open(os.path.join(folder, "ready"), encoding="utf-8") as ready:
            log_path = ready.read()

        def release():
            open(os.path.join(folder, "release"), "w").close()
            process.join(WAIT_BOUND)
            return process.exitcode
        return log_path, release

    @staticmethod
    def remove_default_log(path):
        for leftover in (path, path + ".transcript"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(leftover)

    def test_two_runs_at_once_never_share_a_serial_log(self):
        """Two runs at once: one given the log of the other, still going,
        writes a sibling of its own, says so, and leaves that log as it was;
        two of one name without --log each write a default log of their
        own."""
        for log in (True, False):
            with self.subTest(given_log=log):
                self.firmware.booted.clear()
                first_log, release = self.start_blocked_run(log)
                if not log:
                    self.addCleanup(self.remove_default_log, first_log)
                with open(first_log, "rb") as written:
                    first_raw = written.read()
                second = self.run_stand_in(["echo second"], ["> echo second", "second"], log=log, stem="second")
                if log:
                    sibling = self.log[:-len(".serial.log")] + ".run2.serial.log"
                    self.addCleanup(self.remove_default_log, sibling)
                    self.assertEqual(second[:2], (runner.MATCHES, []))
                    self.assertEqual(second[2], [f"T: the serial log {self.log} is another run's, still going: "
                                                 f"this run's is {sibling}"])
                    self.assertEqual(self.firmware.booted[-1].log_path, sibling)
                    with open(sibling + ".transcript", encoding="utf-8") as saved:
                        self.assertEqual(saved.read().splitlines(), ["> echo second", "second"])
                else:
                    self.assertEqual(second, (runner.MATCHES, [], [], ["> echo second", "second"]))
                    self.addCleanup(self.remove_default_log, self.firmware.booted[-1].log_path)
                    self.assertNotEqual(self.firmware.booted[-1].log_path, first_log)
                with open(first_log, "rb") as written:
                    self.assertEqual(written.read(), first_raw)
                self.assertEqual(release(), runner.MATCHES)
                with open(first_log + ".transcript", encoding="utf-8") as saved:
                    self.assertEqual(saved.read().splitlines()[:2], ["> echo first", "first"])
        # Once the first run has ended, its log is free for the next.
        self.assertEqual(self.run_stand_in(["echo third"], ["> echo third", "third"])[0], runner.MATCHES)

    def test_status_and_report_of_each_ending(self):
        logs = [f"full serial log: {self.log}", f"actual transcript: {self.log}.transcript"]
        cases = [
            ("matches", ["echo hi", "ls"], ["> echo hi", "{ANY}", "> ls", "App.efi"], [],
             runner.MATCHES, ["> echo hi", "hi", "> ls", "App.efi"], []),
            ("only printed", ["echo hi"], None, ["--print"],
             runner.MATCHES, ["> echo hi", "hi"], []),
            ("differs", ["echo hi"], ["> echo hi", "ho"], [],
             runner.DIFFERS, ["> echo hi", "hi"],
             ["FAIL T: the transcript differs from the expected one",
              f"--- expected ({self.folder}/T.expected)", "+++ actual", "@@ -1,2 +1,2 @@",
              " > echo hi", "-ho", "+hi", *logs, "stand-in note"]),
            ("time limit", ["echo hi", "hang", "echo never"], ["> echo hi", "hi", "> hang"], [],
             runner.RIG_ERROR, ["> echo hi", "hi", "> hang"],
             ["ERROR T: StandIn did not power off within 5.0 s and was killed", "StandIn said: stand-in says hello",
              *logs, "stand-in note"]),
            ("no session", ["echo hi"], [], ["--no-session"],
             runner.RIG_ERROR, [],
             ["ERROR T: StandIn powered off; the shell never ran the script", "StandIn said: stand-in says hello",
              *logs, "stand-in note"]),
        ]
        for name, commands, expected, options, status, saved, said in cases:
            with self.subTest(case=name):
                self.assertEqual(self.run_stand_in(commands, expected, *options),
                                 (status, saved if "--print" in options else [], said, saved))

    def test_errors_before_and_during_the_boot_are_rig_errors(self):
        # An unknown placeholder is said before any boot; a missing image
        # while staging. Either ends the run with a rig error.
        cases = [
            ("unknown placeholder", ["> echo {ADRESS}"], [],
             "ERROR T: unknown placeholder {ADRESS} in expected line: '> echo {ADRESS}'"),
            ("missing image", ["> echo hi"], ["--image", os.path.join(self.folder, "Missing.efi")],
             f"ERROR T: image not found: {self.folder}/Missing.efi"),
        ]
        for name, expected, options, said in cases:
            with self.subTest(case=name):
                self.firmware.booted.clear()
                self.assertEqual(self.run_stand_in(["echo hi"], expected, *options),
                                 (runner.RIG_ERROR, [], [said], None))
                self.assertEqual(self.firmware.booted, [])

    def test_progress_lines(self):
        status, _, said, _ = self.run_stand_in(["echo hi"], ["> echo hi", "hi"], "--progress")
        self.assertEqual(status, runner.MATCHES)
        self.assertEqual(len(said), 3, said)
        self.assertEqual(said[0], "T: booting the stand-in")
        self.assertRegex(said[1], r"^T: StandIn ended after [0-9]+\.[0-9] s: all done$")
        self.assertEqual(said[2], f"T: the transcript matches {self.folder}/T.expected")

    def test_staged_folder_is_removed_unless_kept(self):
        for keep in (False, True):
            with self.subTest(keep=keep):
                status, _, said, _ = self.run_stand_in(["ls"], ["> ls", "App.efi"], *(["--keep"] if keep else []))
                self.assertEqual(status, runner.MATCHES)
                # The boot listed the staged image; afterwards the folder is there only with --keep.
                staged = self.firmware.staged
                self.assertEqual(os.path.isdir(staged), keep)
                self.assertEqual(said, [f"T: staged files kept in {staged}"] if keep else [])
                if keep:
                    shutil.rmtree(staged)

    def test_several_boots_stop_at_the_first_that_fails(self):
        two = (self.file("two.txt", "echo two\n"), self.file("two.expected", "> echo two\ntwo\n"))
        wrong = (self.file("wrong.txt", "echo three\n"), self.file("wrong.expected", "> echo 3\n"))
        status, _, said, _ = self.run_stand_in(["echo one"], ["> echo one", "one"], "--progress",
                                               "--boot", *two, "--boot", *wrong, "--boot", *two)
        self.assertEqual(status, runner.DIFFERS)
        self.assertEqual([plan.commands for plan in self.firmware.booted], [["echo one"], ["echo two"],
                                                                            ["echo three"]])
        self.assertEqual([os.path.basename(plan.log_path) for plan in self.firmware.booted],
                         ["T.boot1.serial.log", "T.boot2.serial.log", "T.boot3.serial.log"])
        self.assertIn("T: booting the stand-in: T (boot 2 of 4)", said)
        self.assertIn("FAIL T (boot 3 of 4): the transcript differs from the expected one", said)
        self.assertFalse(any("boot 4 of 4" in line for line in said), said)

    def test_protected_runs(self):
        """--protect: the driver staged and loaded first in each boot, its load
        left out of the transcript; a violation fails the run with its report
        shown unless the expected transcript holds it; a driver that does not
        load is a rig error."""
        driver = pe_file(os.path.join(self.folder, "Guard.efi"), 11)
        os.makedirs(os.path.join(self.folder, "refusing"))
        refusing = pe_file(os.path.join(self.folder, "refusing", "Guard.efi"), 11, b"refuse")
        logs = [f"full serial log: {self.log}", f"actual transcript: {self.log}.transcript"]
        caught = f"FAIL T: the protection driver caught a violation: {VIOLATION}"
        cases = [
            ("keeps the promise", ["echo hi", "ls"], ["> echo hi", "hi", "> ls", "App.efi", "Guard.efi"],
             ["--protect", driver], runner.MATCHES, []),
            ("only printed", ["echo hi"], None, ["--protect", driver, "--print"], runner.MATCHES, []),
            ("violation", ["echo hi", "violate", "echo never"], ["> echo hi", "hi"], ["--protect", driver],
             runner.DIFFERS, [caught, "FAIL T: the transcript differs from the expected one",
                              f"--- expected ({self.folder}/T.expected)", "+++ actual", "@@ -1,2 +1,6 @@",
                              " > echo hi", " hi", "+> violate", "+", f"+{VIOLATION}", "+", *logs, "stand-in note"]),
            ("violation, only printed", ["violate"], None, ["--protect", driver, "--print"],
             runner.DIFFERS, [caught, *logs, "stand-in note"]),
            ("violation expected, as a control's", ["violate"], ["> violate", "", VIOLATION, ""],
             ["--protect", driver], runner.MATCHES, []),
            ("the driver does not load", ["echo hi"], ["> echo hi", "hi"], ["--protect", refusing],
             runner.RIG_ERROR, ["FAIL T: the transcript differs from the expected one",
                                f"--- expected ({self.folder}/T.expected)", "+++ actual", "@@ -1,2 +1,5 @@",
                                "+> load Guard.efi", "+Protect: not loaded: taken",
                                "+Image 'FS0:\\Guard.efi' error in StartImage: Already started", " > echo hi",
                                " hi",
                                "ERROR T: the protection driver Guard.efi did not load: Protect: not loaded: taken / "
                                "Image 'FS0:\\Guard.efi' error in StartImage: Already started",
                                "StandIn said: stand-in says hello", *logs, "stand-in note"]),
        ]
        for name, commands, expected, options, status, said in cases:
            with self.subTest(case=name):
                self.firmware.booted.clear()
                got, printed, stderr, saved = self.run_stand_in(commands, expected, *options)
                self.assertEqual((got, stderr), (status, said))
                self.assertEqual(self.firmware.booted[0].commands, ["load Guard.efi"] + commands)
                if got != runner.RIG_ERROR:
                    # What is saved and printed is the session's own, without the driver's load.
                    self.assertEqual(saved[0], "> " + commands[0])
                    self.assertEqual(printed, saved if "--print" in options else [])

    def test_protection_loads_in_every_boot(self):
        driver = pe_file(os.path.join(self.folder, "Guard.efi"), 12)
        two = (self.file("two.txt", "echo two\n"), self.file("two.expected", "> echo two\ntwo\n"))
        status, _, said, _ = self.run_stand_in(["echo one"], ["> echo one", "one"], "--protect", driver,
                                               "--boot", *two)
        self.assertEqual((status, said), (runner.MATCHES, []))
        self.assertEqual([plan.commands for plan in self.firmware.booted],
                         [["load Guard.efi", "echo one"], ["load Guard.efi", "echo two"]])

    def test_a_protection_driver_is_refused_in_one_sentence(self):
        """A driver that is missing, not named, no PE32+ image or no driver,
        a firmware that cannot be protected, an image of the driver's name:
        each refused before any boot, in one line."""
        application = pe_file(os.path.join(self.folder, "Tool.efi"), 10)
        driver = pe_file(os.path.join(self.folder, "Guard.efi"), 11)
        os.makedirs(os.path.join(self.folder, "other"))
        namesake = pe_file(os.path.join(self.folder, "other", "Guard.efi"), 10)
        missing = os.path.join(self.folder, "Missing.efi")
        usage = "stand-in.py: error: argument --protect: "
        cases = [
            (["--protect"], {}, 2, usage + "no protection driver named: give --protect DRIVER, or set "
                                           "KIT_PROTECT_DRIVER to one (e.g. the kit's test image Protect.efi)"),
            (["--protect"], {"KIT_PROTECT_DRIVER": missing}, 2,
             usage + f"no protection driver at {missing} (from KIT_PROTECT_DRIVER)"),
            (["--protect", missing], {}, 2, usage + f"no protection driver at {missing}"),
            (["--protect", self.image], {}, 2, usage + f"{self.image} is not a PE32+ image, so it cannot be the "
                                                       "protection driver (an image to boot goes before --protect, "
                                                       "or write --protect=DRIVER)"),
            (["--protect", application], {}, 2, usage + f"{application} is an image of subsystem 10, not a UEFI "
                                                        "driver, so it cannot be the protection driver (an image "
                                                        "to boot goes before --protect, or write --protect=DRIVER)"),
            (["--protect", driver], {}, "no", usage + "this firmware has no shell to load a driver from"),
            (["--protect", driver, "--image", namesake], {}, runner.RIG_ERROR,
             f"ERROR T: the image {namesake} and the protection driver {driver} would both be Guard.efi on the "
             "drive"),
        ]
        for options, environ, status, said in cases:
            with self.subTest(options=options, environ=environ):
                self.firmware = StandIn()
                if status == "no":
                    self.firmware.no_protection = "this firmware has no shell to load a driver from"
                    status = 2
                unset = {} if environ else {"KIT_PROTECT_DRIVER": ""}
                with mock.patch.dict(os.environ, environ or unset), mock.patch("sys.argv", ["stand-in.py"]):
                    got, _, stderr, _ = self.run_stand_in(["echo hi"], ["> echo hi", "hi"], *options)
                self.assertEqual((got, stderr[-1:]), (status, [said]))
                self.assertEqual(self.firmware.booted, [])

    def test_help_says_the_placeholders_and_exit_statuses(self):
        stdout = io.StringIO()
        with contextlib.redirect_stdout(stdout), self.assertRaises(SystemExit) as shown:
            runner.main(self.firmware, "the stand-in firmware", ["--help"])
        self.assertEqual(shown.exception.code, 0)
        shown = " ".join(stdout.getvalue().split())
        for name in transcript.PLACEHOLDERS:
            self.assertRegex(shown, "{" + name + "}[ ,]")
        self.assertIn("{{ and }} a literal { and }", shown)
        self.assertRegex(shown, r"Exit status: 0 the transcript matches .*; 1 it differs .*; 2 the rig could not do "
                                r"its job \(missing file, time limit hit\)\.")
        # No interactive run for a firmware that has none.
        self.assertNotIn("--shell", shown)
        self.assertTrue(re.search(r"usage: \S+ \[-h\] \[--image FILE\]", shown), shown)


if __name__ == "__main__":
    unittest.main()
