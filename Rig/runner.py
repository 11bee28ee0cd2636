# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What every firmware runner (ovmf_run.py, uboot_run.py, bochs_run.py) does
the same way around its own boot: the common options, the progress lines, the
staging folder kept or cleaned up, the end of a boot (the transcript saved,
printed, compared), the interactive run on this terminal, and the main step's
signal and error handling.

A runner adds its own options to add_common_options(), then in its main step
takes progress_reporter(args), stages under staging(), boots,
and hands the transcript to finish(); with --shell it builds QEMU's command
and calls interactive(). run_rig() wraps the main step.
"""

import argparse
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios

from Rig.transcript import RigError, save_transcript, verdict


def add_common_options(parser, name, timeout, drive, shell):
    """The options every runner has: the images and where they go (drive),
    the commands and the expected transcript, the time limit (default
    timeout), the log, the name in messages (default name), --print,
    --progress, --keep, and --shell (what it gives: shell; None for a runner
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
    if shell is not None:
        parser.add_argument("--shell", action="store_true", help=f"{shell} on this terminal")


def new_parser(description):
    return argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)


def progress_reporter(args):
    """With --progress, a function that prints one status line (prefixed with
    the run's name) on stderr; else None."""
    if not args.progress:
        return None

    def progress(message):
        print(f"{args.name}: {message}", file=sys.stderr, flush=True)
    return progress


def default_log(args, rig):
    """The serial log's path: --log, else a file of its own in the temporary folder."""
    return args.log or os.path.join(tempfile.gettempdir(), f"{rig}-{args.name}-{os.getpid()}.serial.log")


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


def finish(args, name, expected, outcome, progress):
    """The end of one boot: the transcript saved beside the serial log,
    printed with --print, compared with the expected one (transcript.verdict).
    Returns the exit status."""
    save_transcript(outcome.log_path, outcome.actual)
    if args.print_transcript:
        print("\n".join(outcome.actual))
    return verdict(name, expected, outcome, progress)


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
    a one-line message and the exit status (2, 130)."""
    signal.signal(signal.SIGTERM, terminate_on_signal)
    signal.signal(signal.SIGHUP, terminate_on_signal)
    try:
        return step()
    except RigError as error:
        print(f"ERROR {name}: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"ERROR {name}: interrupted", file=sys.stderr)
        return 130
