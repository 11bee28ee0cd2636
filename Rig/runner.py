# SPDX-License-Identifier: BSD-2-Clause-Patent
"""A run of a firmware runner (ovmf_run.py, uboot_run.py, bochs_run.py): the
skeleton every runner's boots go through, and what the runners share around it.

A runner gives its firmware's part, a subclass of Firmware, to main(), which
makes the command line (the common options and the part's own), and runs the
boots through run() or, with --shell, the part's interactive run, under
run_rig(): the emulator stopped on SIGTERM and SIGHUP, a rig error or Ctrl-C
said in one line. run() is the skeleton of a run:

    the boots     the part's scripts() as Plan: commands read, the expected
                  transcript's placeholders checked before any boot, the
                  serial log's path, the name in messages
    the logs      each boot's serial log held for the run (held_logs): a log
                  that another live run holds is never shared: the run takes
                  a sibling of its own
    staging       a fresh folder, removed after the run unless --keep
                  stage(run): the part fills it, its machine
    each boot     progress, booting(run); boot(run, plan) timed -> Ran
                  transcript(run, ran), problem(run, ran), never(run)
                  progress, the ending; the verdict (saved beside the serial
                  log, --print, the diff, the exit status); notes() on a
                  failure; the run stops at the first boot that fails

With --protect [DRIVER] (Protection) every boot runs under a protection
driver: the driver is staged beside the images and loaded by the first line
of each script; its load (the echoed `load`, what the driver says, the
shell's "loaded ... - Success") is left out of the transcript, so an expected
file is the one written for a boot without it; and a violation it reports
("Protect: ...; the boot ends") fails the run, unless the expected transcript
holds that very report.

The exit statuses are here (MATCHES, DIFFERS, RIG_ERROR, INTERRUPTED), for the
runners and uefi-kit-run; the placeholders of expected lines are
transcript.py's. Also here: the staging of images, the interactive run on this
terminal (its settings restored).
"""

import argparse
import contextlib
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import textwrap
import time
from dataclasses import dataclass

from Rig.transcript import RigError, load_expected, matches, placeholder_help, read_commands, transcript_diff

# A run's exit status, the same for every runner and for uefi-kit-run.
MATCHES = 0  # the transcript matches the expected one, or was only printed
DIFFERS = 1  # it differs from the expected one: the diff is on stderr
RIG_ERROR = 2  # the rig could not do its job: the result is unknown
INTERRUPTED = 128 + signal.SIGINT  # Ctrl-C


def exit_status_help(rig_errors):
    """The exit statuses in words, for a command's --help; rig_errors names
    what makes a rig error."""
    return textwrap.fill(
        f"Exit status: {MATCHES} the transcript matches (or was only printed); {DIFFERS} it differs (a unified "
        f"diff on standard error, then the paths of the serial log and of the actual transcript); {RIG_ERROR} "
        f"the rig could not do its job ({rig_errors}).", width=79)


def help_epilog(rig_errors):
    """What a command's --help says after its options: the placeholders and the exit statuses."""
    return placeholder_help() + "\n\n" + exit_status_help(rig_errors)


class Firmware:
    """One firmware's part of a run, which run() calls.

    A runner's part is a subclass that sets its names and gives its staging
    (stage), its boot (booting, boot), its transcript and its problems. The
    defaults fit a firmware with one boot of a UEFI Shell script (OVMF's
    startup.nsh) that ends by a power-off; `run` is the run's Run, `ran` a
    boot's Ran."""

    rig = "firmware"  # the default --name, and the start of the serial log's and staging folder's names
    emulator = "QEMU"  # the emulator, as messages name it
    stopped = "powered off"  # how a boot that ended by itself ended, in words
    drive = "FS0:"  # where --image puts the images, in --help
    shell = None  # what --shell gives, in --help; None: no interactive run, no --shell
    timeout = 60  # the default limit of a boot, seconds
    rig_errors = "missing file, time limit hit"  # what makes a rig error, in --help
    # Why a run of this firmware cannot be protected (--protect refused with
    # it); None: its shell loads the driver as the defaults of Protection do.
    no_protection = None

    def add_options(self, parser):
        """The runner's own options, after the common ones."""

    def check_options(self, parser, args):
        """Refuse what the options cannot do together (parser.error); args.protect
        is a Protection or None by then."""

    def interactive(self, args):
        """The firmware's console on this terminal (--shell); its exit status."""
        raise NotImplementedError

    def log(self, args):
        """The serial log's path (of the first boot, when there are several)."""
        return default_log(args, self.rig)

    def scripts(self, args):
        """The boots of a run: (commands file, expected file) pairs, either None."""
        return [(args.commands, args.expected)]

    def stage(self, run):
        """Fill the staging folder run.work; returns what the boots run on (run.machine)."""
        return run.work

    def booting(self, run):
        """What boots, in words, for the progress line "booting ..."."""
        return self.rig

    def boot(self, run, plan):
        """One boot of plan (a Plan) on run.machine, its serial log at plan.log_path; returns a Ran."""
        raise NotImplementedError

    def transcript(self, run, ran):
        """The transcript of the boot's serial output, or None if the session never started."""
        raise NotImplementedError

    def problem(self, run, ran):
        """What went wrong with the boot and what the emulator said about it:
        (problem or None, messages); the messages are shown with a problem."""
        if ran.timed_out:
            return f"{self.emulator} did not power off within {run.args.timeout} s and was killed", ran.said
        return None, ran.said

    def never(self, run):
        """What did not happen when there is no transcript, in words."""
        return "the shell never ran the script"

    def notes(self, run, ran, seconds):
        """More lines for stderr after a boot that failed."""
        return []


@dataclass
class Plan:
    """One boot of a run: the script's commands, the expected transcript (an
    Expected, or None), the serial log's path, the name in messages."""
    commands: list
    expected: object
    log_path: str
    name: str


@dataclass
class Run:
    """One run, as run() hands it to the firmware's part: the options, the
    progress reporter (or None), the boots, the staging folder, and what the
    part's stage() made there."""
    args: object
    progress: object
    plans: list
    work: str = None
    machine: object = None


@dataclass
class Ran:
    """What a firmware's boot left: its serial output, whether the time limit
    ended it, what the emulator said, and how it ended in words (or None) for
    the progress line."""
    raw: bytes
    timed_out: bool
    said: str = ""
    ending: str = None


@dataclass
class Outcome:
    """What one boot came to: its transcript, the serial log's path, the rig's
    problem if it had one (e.g. the time limit), the emulator's own messages
    with its name, and the protection driver's report of a violation."""
    actual: list
    log_path: str
    problem: str = None
    messages: str = ""
    emulator: str = "QEMU"
    violation: str = None  # the protection driver's report of a violation, if the transcript holds one


def run(args, firmware):
    """The boots of a run on firmware (a Firmware), one after the other, each
    with its verdict; returns the exit status of the first that failed, or
    MATCHES."""
    progress = progress_reporter(args)
    this = Run(args, progress, plans_of(args, firmware.scripts(args), firmware.log(args)))
    protection = getattr(args, "protect", None)
    if protection:
        # The driver goes on the drive with the images, and each boot's
        # script loads it first.
        args.image = protection.beside(args.image)
        for plan in this.plans:
            plan.commands = protection.script() + plan.commands
    with held_logs(this.plans, args.name), staging(f"{firmware.rig}-run-", args.keep, args.name) as this.work:
        this.machine = firmware.stage(this)
        for plan in this.plans:
            status = run_boot(firmware, this, plan)
            if status != MATCHES:
                return status
    return MATCHES


def run_boot(firmware, run, plan):
    """One boot of a run, from the progress line to its verdict."""
    progress = run.progress
    if progress:
        which = "" if plan.name == run.args.name else ": " + plan.name
        progress(f"booting {firmware.booting(run)}{which}")
    started = time.monotonic()
    ran = firmware.boot(run, plan)
    seconds = time.monotonic() - started

    actual = firmware.transcript(run, ran)
    problem, messages = firmware.problem(run, ran)
    if actual is None:
        problem = (problem or f"{firmware.emulator} {firmware.stopped}") + "; " + firmware.never(run)
        actual = []
    if progress:
        progress(f"{firmware.emulator} ended after {seconds:.1f} s" + (f": {ran.ending}" if ran.ending else ""))
    violation = None
    protection = getattr(run.args, "protect", None)
    if protection and actual:
        actual, said, unloaded = protection.account(actual)
        problem = problem or unloaded
        if progress and not unloaded:
            progress(f"{protection.name} loaded" + (": " + " / ".join(said) if said else ""))
        violation = None if unloaded else protection.violation(actual)
    status = finish(run.args, plan.name, plan.expected,
                    Outcome(actual, plan.log_path, problem, messages, firmware.emulator, violation), progress)
    if status != MATCHES:
        for note in firmware.notes(run, ran, seconds):
            print(note, file=sys.stderr)
    return status


def plans_of(args, scripts, log_path):
    """The Plans of the (commands, expected) pairs scripts: commands read,
    expected transcripts loaded, each boot's serial log and name."""
    count = len(scripts)
    return [Plan(read_commands(commands) if commands else [], load_expected(expected),
                 boot_log(log_path, index, count),
                 args.name if count == 1 else f"{args.name} (boot {index} of {count})")
            for index, (commands, expected) in enumerate(scripts, start=1)]


def boot_log(log_path, index, count):
    """The serial log of boot `index` (from 1) of `count`: the given path for a
    single boot, NAME.bootN.serial.log for each of several."""
    if count == 1:
        return log_path
    stem = log_path[:-len(".serial.log")] if log_path.endswith(".serial.log") else log_path
    return f"{stem}.boot{index}.serial.log"


def main(firmware, description, argv=None):
    """A runner's command: its command line (the common options, then the
    firmware's own), and the run or, with --shell, the interactive run."""
    parser = new_parser(description, firmware.rig_errors)
    add_common_options(parser, firmware.rig, firmware.timeout, firmware.drive, firmware.shell)
    firmware.add_options(parser)
    args = parser.parse_args(argv)
    if args.protect is not None:
        if firmware.no_protection:
            parser.error(f"argument --protect: {firmware.no_protection}")
        try:
            args.protect = Protection(protect_driver(args.protect))
        except RigError as error:
            parser.error(f"argument --protect: {error}")
    firmware.check_options(parser, args)
    if getattr(args, "shell", False):
        return run_rig(args.name, lambda: firmware.interactive(args))
    return run_rig(args.name, lambda: run(args, firmware))


def add_common_options(parser, name, timeout, drive, shell):
    """The options every runner has: the images and where they go (drive),
    the commands and the expected transcript, the time limit (default
    timeout), the log, the name in messages (default name), --print,
    --progress, --keep, --protect, and --shell (what it gives: shell; None for a runner
    that has no interactive run)."""
    parser.add_argument("--image", action="append", default=[], metavar="FILE",
                        help=f"EFI image to put on {drive} (repeatable)")
    parser.add_argument("--commands", metavar="FILE", help="console commands, one a line ('#' lines are comments)")
    parser.add_argument("--expected", metavar="FILE", help="expected transcript to compare with")
    parser.add_argument("--timeout", type=float, default=timeout, help="hard limit for each boot, seconds")
    parser.add_argument("--log", metavar="FILE", help="where to keep the raw serial log")
    parser.add_argument("--name", default=name, help="name used in messages")
    parser.add_argument("--print", dest="print_transcript", action="store_true",
                        help="print the transcript on stdout")
    parser.add_argument("--progress", action="store_true", help="short status lines on stderr")
    parser.add_argument("--keep", action="store_true", help="keep the staged folder")
    add_protect_option(parser, drive)
    if shell is not None:
        parser.add_argument("--shell", action="store_true", help=f"{shell} on this terminal")


# The protected boot (--protect [DRIVER]).
# The environment variable naming the protection driver that --protect loads
# when it names none; a package of the kit may set it for its users, and a
# build sets the CMake variable of the same name (KitBootTest.cmake).
PROTECT_DRIVER_VARIABLE = "KIT_PROTECT_DRIVER"
DEFAULT_DRIVER = ""  # the value of a --protect that names no driver
# The PE subsystems of a driver, which stays resident after its entry: a boot
# service driver and a runtime driver.
DRIVER_SUBSYSTEMS = (11, 12)
# What a protection driver prints for an access that breaks the promise,
# after which it ends the boot.
VIOLATION = re.compile(r"Protect: .*; the boot ends")
# A line that starts with the shell's prompt: the echo of a command.
_PROMPT = re.compile(r"\S*> ")


def add_protect_option(parser, drive):
    parser.add_argument("--protect", nargs="?", const=DEFAULT_DRIVER, metavar="DRIVER",
                        help=f"boot under a protection driver (default ${PROTECT_DRIVER_VARIABLE}): it is put on "
                             f"{drive} and loaded before the commands, its load is left out of the transcript, "
                             "and a violation it reports fails the run")


def protect_driver(given, environ=None):
    """The path of the protection driver of --protect: given, or for
    DEFAULT_DRIVER the one KIT_PROTECT_DRIVER names. A driver that is missing
    or is not a UEFI driver is a RigError of one sentence."""
    environ = os.environ if environ is None else environ
    source = ""
    if given == DEFAULT_DRIVER:
        given = environ.get(PROTECT_DRIVER_VARIABLE, "")
        if not given:
            raise RigError(f"no protection driver named: give --protect DRIVER, or set {PROTECT_DRIVER_VARIABLE} "
                           "to one (e.g. the kit's test image Protect.efi)")
        source = f" (from {PROTECT_DRIVER_VARIABLE})"
    if not os.path.isfile(given):
        raise RigError(f"no protection driver at {given}{source}")
    subsystem = pe_subsystem(given)
    if subsystem not in DRIVER_SUBSYSTEMS:
        kind = "not a PE32+ image" if subsystem is None else f"an image of subsystem {subsystem}, not a UEFI driver"
        raise RigError(f"{given}{source} is {kind}, so it cannot be the protection driver (an image to boot "
                       "goes before --protect, or write --protect=DRIVER)")
    return given


def pe_subsystem(path):
    """The Subsystem field of the PE32+ image in path, or None if it is none."""
    with open(path, "rb") as image:
        header = image.read(0x40)
        if len(header) < 0x40 or header[:2] != b"MZ":
            return None
        image.seek(int.from_bytes(header[0x3C:0x40], "little"))
        pe = image.read(24 + 70)  # the signature, the COFF header, the optional header up to Subsystem
    if len(pe) < 94 or pe[:4] != b"PE\0\0" or pe[24:26] != b"\x0b\x02":
        return None
    return int.from_bytes(pe[92:94], "little")


@dataclass
class Protection:
    """The protection driver of a run (--protect): staged under its own name,
    loaded by the first command of each boot's script, its load taken out
    of the transcript before it is compared (account), its reports of
    violations found in what is left (violation)."""
    driver: str

    @property
    def name(self):
        return os.path.basename(self.driver)

    def beside(self, images):
        """The images to stage: images and the driver. An image of the
        driver's name is refused unless it is the driver itself."""
        staged = []
        for image in images:
            if os.path.basename(image) == self.name:
                if os.path.isfile(image) and os.path.samefile(image, self.driver):
                    continue
                raise RigError(f"the image {image} and the protection driver {self.driver} would both be "
                               f"{self.name} on the drive")
            staged.append(image)
        return staged + [self.driver]

    def script(self):
        """The commands that load the driver, before a boot's own."""
        return [f"load {self.name}"]

    def account(self, actual):
        """The transcript without the driver's load: (the rest, the lines the
        driver printed as it loaded, None), or (actual, [], what went wrong)
        when the session does not start with a load of the driver that the
        shell reports a success."""
        echo = re.compile(_PROMPT.pattern + re.escape(self.script()[0]))
        if not actual or not echo.fullmatch(actual[0].rstrip()):
            return actual, [], f"the session did not start with the load of the protection driver {self.name}"
        loaded = re.compile(r"Image '\S*\\" + re.escape(self.name) + r"' loaded at [0-9A-Fa-f]+ - Success")
        end = len(actual)
        for index in range(1, len(actual)):
            if loaded.fullmatch(actual[index].rstrip()):
                return actual[index + 1:], actual[1:index], None
            if _PROMPT.match(actual[index]):
                end = index
                break
        said = " / ".join(line for line in actual[1:end] if line) or "nothing"
        return actual, [], f"the protection driver {self.name} did not load: {said}"

    @staticmethod
    def violation(actual):
        """The first report of a violation in the transcript, or None."""
        for line in actual:
            if VIOLATION.fullmatch(line.rstrip()):
                return line.rstrip()
        return None


def new_parser(description, rig_errors):
    """A runner's parser: its description, then the placeholders and the exit
    statuses (rig_errors: what makes a rig error) after the options."""
    return argparse.ArgumentParser(description=description, epilog=help_epilog(rig_errors),
                                   formatter_class=argparse.RawDescriptionHelpFormatter)


def progress_reporter(args):
    """With --progress, a function that prints one status line (prefixed with
    the run's name) on stderr; else None."""
    if not args.progress:
        return None

    def progress(message):
        print(f"{args.name}: {message}", file=sys.stderr, flush=True)
    return progress


def default_log(args, rig):
    """The serial log's path: --log, else a new file in the temporary folder,
    made for this run alone (whatever the name, the process or its namespace:
    mkstemp never hands out a file that exists)."""
    if args.log:
        return args.log
    name = re.sub(r"[^A-Za-z0-9._+-]", "_", args.name)
    handle, path = tempfile.mkstemp(prefix=f"{rig}-{name}-", suffix=".serial.log")
    os.close(handle)
    return path


@contextlib.contextmanager
def held_logs(plans, name):
    """Hold the serial log of each boot of plans (and so the transcript saved
    beside it) for the run.

    A log is what a failing run points its reader to, so no other run may
    write it meanwhile: two runs given one --log (one test started by two
    ctest runs of one build tree, two tests whose logs fall on one file)
    would otherwise write over each other's log and transcript, and each
    report the mix. A run whose log another live run holds takes the first
    free sibling instead (T.serial.log: T.run2.serial.log, T.run3...), says
    so on stderr, and names that log in its report; the first run's log
    stays as it writes it. The hold is an advisory lock (flock) on the log
    file itself, which the boot then writes in place; the system drops it
    when the run ends, however it ends."""
    with contextlib.ExitStack() as held:
        for plan in plans:
            path = held.enter_context(_held_log(plan.log_path))
            if path != plan.log_path:
                print(f"{name}: the serial log {plan.log_path} is another run's, still going: "
                      f"this run's is {path}", file=sys.stderr)
                plan.log_path = path
        yield


# A run whose log is held tries this many siblings before it gives up.
LOG_SIBLINGS = 64


def _sibling_log(path, number):
    stem, suffix = (path[:-len(".serial.log")], ".serial.log") if path.endswith(".serial.log") else (path, "")
    return f"{stem}.run{number}{suffix}"


@contextlib.contextmanager
def _held_log(path):
    """The first of path and its siblings that no live run holds, held until
    the end of the with block."""
    for number in range(1, LOG_SIBLINGS + 1):
        candidate = path if number == 1 else _sibling_log(path, number)
        try:
            log = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o666)
        except OSError as error:
            raise RigError(f"cannot write the serial log {candidate}: {error.strerror}") from error
        try:
            fcntl.flock(log, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(log)
            continue
        try:
            yield candidate
        finally:
            os.close(log)
        return
    raise RigError(f"the serial log {path} and its {LOG_SIBLINGS - 1} siblings are all held by other runs "
                   "that are still going: give this run a --log of its own")


@contextlib.contextmanager
def staging(prefix, keep=False, name=None):
    """A fresh folder for one run's staged files, removed after it unless
    keep (--keep: then "<name>: staged files kept in <folder>" on stderr)."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        yield work
    finally:
        if keep:
            print(f"{name}: staged files kept in {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


def stage_images(work, images):
    """A fresh folder in work holding the images under their own names: what
    the emulator serves as the drive (QEMU's -drive file=fat:rw:<folder>,
    Bochs's vvfat disk)."""
    esp = os.path.join(work, "esp")
    os.mkdir(esp)
    for image in images:
        if not os.path.isfile(image):
            raise RigError(f"image not found: {image}")
        shutil.copyfile(image, os.path.join(esp, os.path.basename(image)))
    return esp


def finish(args, name, expected, outcome, progress):
    """The end of one boot: the transcript saved beside the serial log,
    printed with --print, compared with the expected one (verdict()).
    Returns the exit status."""
    save_transcript(outcome.log_path, outcome.actual)
    if args.print_transcript:
        print("\n".join(outcome.actual))
    return verdict(name, expected, outcome, progress)


def save_transcript(log_path, actual):
    """The actual transcript beside the raw serial log: <log>.transcript."""
    with open(log_path + ".transcript", "w", encoding="utf-8") as saved:
        saved.write("".join(line + "\n" for line in actual))


def verdict(name, expected, outcome, progress=None):
    """Compare the outcome's transcript with the expected one (an Expected, or
    None for none) and report: a violation the protection driver reported
    (a failure unless the expected transcript holds it, as a control's
    does), the diff on a mismatch, the rig's problem (e.g. the time limit)
    with what the emulator said, and on any failure the paths of the logs.
    Returns the exit status."""
    status = MATCHES
    expected_holds_it = expected is not None and matches(expected.lines, outcome.actual)
    if outcome.violation and not expected_holds_it:
        print(f"FAIL {name}: the protection driver caught a violation: {outcome.violation}", file=sys.stderr)
        status = DIFFERS
    if expected is not None and not expected_holds_it:
        print(f"FAIL {name}: the transcript differs from the expected one", file=sys.stderr)
        print(transcript_diff(expected.lines, outcome.actual, expected.path), file=sys.stderr, end="")
        status = DIFFERS
    elif expected is not None and progress and not outcome.problem:
        progress(f"the transcript matches {expected.path}")
    if outcome.problem:
        print(f"ERROR {name}: {outcome.problem}", file=sys.stderr)
        if outcome.messages:
            print(f"{outcome.emulator} said: {outcome.messages}", file=sys.stderr)
        status = RIG_ERROR
    if status != MATCHES:
        print(f"full serial log: {outcome.log_path}", file=sys.stderr)
        print(f"actual transcript: {outcome.log_path}.transcript", file=sys.stderr)
    return status


@contextlib.contextmanager
def saved_terminal(stream):
    """The terminal settings of stream (if it is a terminal) as they were on
    entry, put back on every way out: QEMU's console puts the terminal in raw
    mode, and a QEMU that is killed never restores it."""
    try:
        fd = stream.fileno()
        settings = termios.tcgetattr(fd)
    except (OSError, ValueError, termios.error):
        yield
        return
    try:
        yield
    finally:
        # SIGTTOU would stop a runner that is in the background by now.
        previous = signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        try:
            termios.tcsetattr(fd, termios.TCSADRAIN, settings)
        except termios.error:
            pass
        finally:
            signal.signal(signal.SIGTTOU, previous)


def interactive(command, work, banner):
    """QEMU's console on this terminal: say banner on stderr, run command
    (its QEMU's temporary files in work) until it ends, and return its status.
    QEMU is killed and the terminal's settings restored however the run ends:
    QEMU's own end, SIGTERM or SIGHUP (run_rig), Ctrl-C, an error."""
    print(banner, file=sys.stderr)
    sys.stderr.flush()
    with saved_terminal(sys.stdin):
        process = subprocess.Popen(command, env=dict(os.environ, TMPDIR=work))
        try:
            return process.wait()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


def terminate_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


def run_rig(name, step):
    """A runner's main step, step(), with what every runner does around it:
    the emulator is stopped on SIGTERM and SIGHUP (they end the runner by
    SystemExit, so its clean-up runs), and a rig error or Ctrl-C becomes
    a one-line message and the exit status (RIG_ERROR, INTERRUPTED)."""
    signal.signal(signal.SIGTERM, terminate_on_signal)
    signal.signal(signal.SIGHUP, terminate_on_signal)
    try:
        return step()
    except RigError as error:
        print(f"ERROR {name}: {error}", file=sys.stderr)
        return RIG_ERROR
    except KeyboardInterrupt:
        print(f"ERROR {name}: interrupted", file=sys.stderr)
        return INTERRUPTED
