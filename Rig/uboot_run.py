#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boot U-Boot's UEFI under QEMU with EFI images on a virtio drive, type its
commands, check the transcript.

The runner stages a fresh folder holding the images, boots Debian's U-Boot for
QEMU (package u-boot-qemu, its qemu-x86_64 build) under qemu-system-x86_64 (TCG,
the i440FX machine that build is made for) with that folder as a FAT drive on
virtio and no network (U-Boot would try it otherwise), stops the autoboot
countdown by pressing a key and then types on the serial console: `virtio scan`
(so that U-Boot sees the drive) and then each command of the test, each one
when U-Boot's prompt "=> " is back. An image is started with
`load virtio 0 ${kernel_addr_r} X.efi` and `bootefi ${kernel_addr_r}`.

The transcript is what the screen shows from the first command of the test on,
without boot noise, terminal escapes or carriage returns: each command as
U-Boot echoes it after its prompt ("=> bootefi ${kernel_addr_r}"), then what
it and the image printed. A prompt that came back is its own last line, "=>".

The boot ends as soon as the transcript is complete, which is one of:
- U-Boot's prompt is back after the last command: the runner stops QEMU;
- the transcript matches the expected one and the console has stayed quiet for
  --settle seconds (default 2): for an image after which U-Boot never answers
  again, e.g. one that raises an interrupt U-Boot has no handler for;
- QEMU ended by itself: the machine reset (it runs with -no-reboot, so a
  triple fault ends QEMU) or powered off.
Otherwise the time limit (--timeout) ends it, and the test fails.

Expected transcripts are plain text, one line per console line, with the same
placeholders as the OVMF rig's ({HEX}, {ADDR}, {HANDLE}, {DEC}, {ANY}; see
transcript.py), e.g. "{DEC} bytes read in {DEC} ms ({ANY})" for what `load`
reports. Commands files hold one command a line; blank lines and lines starting
with '#' are left out.

Exit status: 0 the transcript matches (or was only printed), 1 it differs,
2 the rig could not do its job (missing file, QEMU failed, U-Boot never gave
its prompt, time limit hit).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from Rig.limits import limit
from Rig.qemu_console import qemu_binary, run_console, run_rig, stage_images
from Rig.transcript import (RigError, check_expected, console_lines, matches, read_commands, read_expected,
                            save_transcript, verdict)

DEFAULT_ROM = "/usr/lib/u-boot/qemu-x86_64/u-boot.rom"

# The machine that U-Boot's qemu-x86_64 build describes (its device tree is
# the i440FX's; on q35 it finds no virtio drive).
MACHINE = ("-machine", "pc", "-m", "256")

AUTOBOOT_PROMPT = b"Hit any key to stop autoboot"
# Each second of the countdown steps back over the last number and shows the
# next; a key makes it show 0 and stop.
COUNTDOWN_STEP = re.compile(rb"\x08\x08\x08 *([0-9]+)")
PROMPT = b"=> "
# What the runner types first: U-Boot finds virtio drives only when asked.
DRIVE_SCAN = "virtio scan"

# The default limit of the boot, seconds (Rig/limits.json, which the tests'
# CMake reads too).
BOOT_TIMEOUT = limit("uboot", "boot")
SETTLE = 2.0  # seconds of quiet after a complete transcript, default
TICK = 0.2  # how often the console driver looks at a quiet console, seconds


def transcript_of(raw):
    """The session of the test: the console from the first line after the
    runner's `virtio scan`, without the empty line after a last line break.
    None if U-Boot never took that command."""
    lines = console_lines(raw.decode("utf-8", "replace"))
    first = "=> " + DRIVE_SCAN
    for index, line in enumerate(lines):
        if line == first:
            session = lines[index + 1:]
            if session and session[-1] == "":
                session.pop()
            return session
    return None


class ConsoleDriver:
    """Types on U-Boot's console and says when the run is over.

    Called as a watch of run_console(): with the serial output so far and a
    function that types. Before the first prompt it presses a key for each
    second of the autoboot countdown until U-Boot takes one; then, at each new
    prompt, it types the next command (DRIVE_SCAN first). After the last
    command the run is over when the prompt is back (ended == "prompt") or
    when the transcript matches the expected one and the output has not grown
    for settle seconds (ended == "settled")."""

    def __init__(self, commands, expected=None, settle=SETTLE, clock=time.monotonic):
        self.queue = [DRIVE_SCAN] + list(commands)
        self.expected = expected
        self.settle = settle
        self.clock = clock
        self.typed = 0
        self.typed_at = 0  # length of the output when the last command was typed
        self.presses = 0
        self.complete = None  # (length of the output, time) since when the transcript matches
        self.ended = None

    def at_new_prompt(self, raw):
        """The prompt ends the output, and it is not the one the last command
        was typed at: U-Boot has echoed that command's line break since."""
        return raw.endswith(PROMPT) and b"\n" in raw[self.typed_at:]

    def __call__(self, raw, send):
        if self.at_new_prompt(raw):
            if self.typed < len(self.queue):
                send(self.queue[self.typed].encode("utf-8") + b"\r")
                self.typed += 1
                self.typed_at = len(raw)
                return False
            self.ended = "prompt"
            return True
        if self.typed == 0:
            self.skip_countdown(raw, send)
            return False
        if self.typed == len(self.queue) and self.expected is not None:
            return self.settled(raw)
        return False

    def skip_countdown(self, raw, send):
        start = raw.find(AUTOBOOT_PROMPT)
        if start < 0:
            return
        # One key for the prompt, one more for each second that went by
        # without U-Boot taking it.
        steps = 1 + sum(1 for step in COUNTDOWN_STEP.finditer(raw, start) if int(step.group(1)))
        if steps > self.presses:
            self.presses = steps
            send(b" ")

    def settled(self, raw):
        if not matches(self.expected, transcript_of(raw) or []):
            self.complete = None
            return False
        now = self.clock()
        if self.complete is None or self.complete[0] != len(raw):
            self.complete = (len(raw), now)
            return False
        if now - self.complete[1] >= self.settle:
            self.ended = "settled"
            return True
        return False


def firmware_rom():
    rom = os.environ.get("UBOOT_ROM", DEFAULT_ROM)
    if not os.path.isfile(rom):
        raise RigError(f"firmware file not found: {rom} (Debian package u-boot-qemu)")
    return rom


def qemu_command(esp, serial="stdio"):
    """QEMU's command line: U-Boot as the machine's firmware, the folder as a
    FAT drive on virtio, no network at all and no reboot."""
    return [
        qemu_binary(), *MACHINE, "-nic", "none", "-display", "none",
        "-no-user-config", "-nodefaults", "-no-reboot", "-serial", serial,
        "-bios", firmware_rom(),
        "-drive", f"if=virtio,format=raw,file=fat:rw:{esp}",
    ]


def interactive(images):
    """U-Boot's console on this terminal with the images on virtio 0."""
    work = tempfile.mkdtemp(prefix="uboot-console-")
    try:
        esp = stage_images(work, images)
        print(
            "Booting U-Boot; its console comes up on this terminal with the images on virtio 0.\n"
            "Press a key to stop the autoboot, then e.g.: virtio scan,\n"
            "load virtio 0 ${kernel_addr_r} Vornak.efi, bootefi ${kernel_addr_r}.\n"
            "Press Ctrl-A then X to stop QEMU.",
            file=sys.stderr,
        )
        sys.stderr.flush()
        process = subprocess.Popen(qemu_command(esp, "mon:stdio"), env=dict(os.environ, TMPDIR=work))
        try:
            return process.wait()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(args):
    progress = None
    if args.progress:
        def progress(message):
            print(f"{args.name}: {message}", file=sys.stderr, flush=True)

    commands = read_commands(args.commands) if args.commands else []
    expected = read_expected(args.expected) if args.expected else None
    check_expected(expected)
    log_path = args.log or os.path.join(tempfile.gettempdir(), f"uboot-{args.name}-{os.getpid()}.serial.log")
    work = tempfile.mkdtemp(prefix="uboot-run-")
    try:
        esp = stage_images(work, args.image)
        driver = ConsoleDriver(commands, expected, args.settle)
        if progress:
            progress("booting U-Boot under QEMU (TCG, no KVM)")
        started = time.monotonic()
        raw, timed_out, messages = run_console(qemu_command(esp), work, args.timeout, log_path, driver, TICK)
        seconds = time.monotonic() - started
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"{args.name}: staged files kept in {work}", file=sys.stderr)

    actual = transcript_of(raw)
    problem = None
    if timed_out:
        problem = f"the transcript was not complete within {args.timeout} s and QEMU was killed"
    if actual is None:
        problem = (problem or "QEMU ended") + "; U-Boot never took the first command at its prompt"
        actual = []
    save_transcript(log_path, actual)
    if driver.ended == "prompt":
        ending = "the prompt was back after the last command"
    elif driver.ended == "settled":
        ending = f"the transcript was complete and the console quiet for {args.settle:g} s"
    elif timed_out:
        ending = "the time limit"
    else:
        ending = "QEMU ended by itself: the machine reset (e.g. a triple fault) or powered off"
    if progress:
        progress(f"QEMU ended after {seconds:.1f} s: {ending}")
    if args.print_transcript:
        print("\n".join(actual))
    status = verdict(args.name, expected, args.expected, actual, problem, messages, log_path, progress)
    if status and not progress:
        print(f"{args.name}: the boot ended after {seconds:.1f} s: {ending}", file=sys.stderr)
    return status


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--image", action="append", default=[], metavar="FILE",
                        help="EFI image to put on the virtio drive (repeatable)")
    parser.add_argument("--commands", metavar="FILE", help="U-Boot commands, one a line")
    parser.add_argument("--expected", metavar="FILE", help="expected transcript to compare with")
    parser.add_argument("--timeout", type=float, default=BOOT_TIMEOUT, help="hard limit for the boot, seconds")
    parser.add_argument("--settle", type=float, default=SETTLE,
                        help="seconds of quiet after a complete transcript that end the boot")
    parser.add_argument("--log", metavar="FILE", help="where to keep the raw serial log")
    parser.add_argument("--name", default="uboot", help="name used in messages")
    parser.add_argument("--print", dest="print_transcript", action="store_true",
                        help="print the transcript on stdout")
    parser.add_argument("--progress", action="store_true", help="short status lines on stderr")
    parser.add_argument("--keep", action="store_true", help="keep the staged folder")
    parser.add_argument("--shell", action="store_true",
                        help="U-Boot's console on this terminal with the images on virtio 0")
    args = parser.parse_args(argv)

    return run_rig(args.name, lambda: interactive(args.image) if args.shell else run(args))


if __name__ == "__main__":
    sys.exit(main())
