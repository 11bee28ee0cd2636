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
placeholders as the OVMF rig's (below), e.g. "{DEC} bytes read in {DEC} ms
({ANY})" for what `load` reports.
"""

import os
import re
import sys
import time

from Rig import runner
from Rig.limits import limit
from Rig.qemu_console import qemu_binary, run_console
from Rig.transcript import RigError, console_lines, matches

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
    with runner.staging("uboot-console-") as work:
        banner = ("Booting U-Boot; its console comes up on this terminal with the images on virtio 0.\n"
                  "Press a key to stop the autoboot, then e.g.: virtio scan,\n"
                  "load virtio 0 ${kernel_addr_r} Vornak.efi, bootefi ${kernel_addr_r}.\n"
                  "Press Ctrl-A then X to stop QEMU.")
        return runner.interactive(qemu_command(runner.stage_images(work, images), "mon:stdio"), work, banner)


def ending_of(driver, timed_out, settle):
    """What ended the boot, in words."""
    if driver.ended == "prompt":
        return "the prompt was back after the last command"
    if driver.ended == "settled":
        return f"the transcript was complete and the console quiet for {settle:g} s"
    if timed_out:
        return "the time limit"
    return "QEMU ended by itself: the machine reset (e.g. a triple fault) or powered off"


class UBoot(runner.Firmware):
    """U-Boot under QEMU: the images on virtio 0, the commands typed at its
    prompt by a ConsoleDriver."""

    rig = "uboot"
    stopped = "ended"
    drive = "the virtio drive"
    shell = "U-Boot's console with the images on virtio 0"
    # The default limit of the boot, seconds (Rig/limits.json, which the
    # tests' CMake reads too).
    timeout = limit("uboot", "boot")
    rig_errors = "missing file, QEMU failed, U-Boot never gave its prompt, time limit hit"
    no_protection = ("U-Boot has no CPU protocol, so no protection driver can take the page-fault vector: "
                     "protect a boot of OVMF or Bochs instead")

    def add_options(self, parser):
        parser.add_argument("--settle", type=float, default=SETTLE,
                            help="seconds of quiet after a complete transcript that end the boot")

    def interactive(self, args):
        return interactive(args.image)

    def stage(self, run):
        return runner.stage_images(run.work, run.args.image)

    def booting(self, run):
        return "U-Boot under QEMU (TCG, no KVM)"

    def boot(self, run, plan):
        driver = ConsoleDriver(plan.commands, plan.expected.lines if plan.expected else None, run.args.settle)
        raw, timed_out, messages = run_console(qemu_command(run.machine), run.work, run.args.timeout,
                                               plan.log_path, driver, TICK)
        return runner.Ran(raw, timed_out, messages, ending_of(driver, timed_out, run.args.settle))

    def transcript(self, run, ran):
        return transcript_of(ran.raw)

    def problem(self, run, ran):
        if ran.timed_out:
            return f"the transcript was not complete within {run.args.timeout} s and QEMU was killed", ran.said
        return None, ran.said

    def never(self, run):
        return "U-Boot never took the first command at its prompt"

    def notes(self, run, ran, seconds):
        return [] if run.progress else [f"{run.args.name}: the boot ended after {seconds:.1f} s: {ran.ending}"]


UBOOT = UBoot()


def main(argv=None):
    return runner.main(UBOOT, __doc__, argv)


if __name__ == "__main__":
    sys.exit(main())
