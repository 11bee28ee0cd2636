#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boot OVMF under Bochs with EFI images on FS0:, run shell commands, check the transcript.

The same firmware as the OVMF rig (ovmf_run.py) boots here on another
processor emulator, with its own instruction decoder and exception behaviour:
Debian's Bochs (package bochs) runs the 2 MiB build of Debian's OVMF
(/usr/share/ovmf/OVMF.fd, code and variables in one ROM) as the machine's ROM,
on the i440FX chipset, with the CPU model of --cpu (`bochs --help cpu` lists
them). The runner stages a fresh folder holding the images and a startup.nsh
made of the given shell commands (with `FS0:` in front and `reset -s` at the
end); Bochs serves that folder as an ATA disk (its vvfat mode: a FAT volume
made from the folder) and writes COM1 to the serial log. The variables live
in the ROM, so every boot starts from the firmware's own: the shell runs
startup.nsh after its countdown, which passes in emulated time (a fraction of
a second here). After `reset -s` the machine powers off and Bochs ends (or,
if the script wrote to FS0:, waits to be asked whether to write the changes
back to the folder: the runner ends it, EXIT_GRACE).

Bochs runs without a window or a terminal: its display is the remote-frame-
buffer one, which waits for no viewer but listens on a TCP port (the first
free one from 5900). Where the kernel lets the runner make a network
namespace of its own (unshare --net --map-root-user), Bochs runs in one, so
that port is private to the run: nothing on the machine or the network can
reach it, and parallel runs take no port of the machine's. Elsewhere Bochs
takes the first free port itself, so parallel runs still do not collide.
Bochs's own debugger is compiled in and would wait at its prompt; the runner
hands it a command file that says `c` (continue).

The transcript is what the shell session showed, as in the OVMF rig: each
command of the script as the shell echoes it ("FS0:\\> load Quellan.efi")
followed by what it printed, without the firmware's boot noise, terminal
escapes or carriage returns. Expected transcripts are plain text with the same
placeholders (below).

The run is the one every rig shares (runner.py: the common options, the
staging folder, the verdict, the signal handling); the shell session's cut
and startup.nsh are the OVMF rig's (ovmf_machine.py, the same OVMF's); Bochs
is started, as every emulator of the rig, in a process group that dies with
the runner (processes.py). The runner's own part (Bochs): the Bochs
configuration, the run with COM1 in a file and Bochs's exit message read from
what it prints, and Bochs's own log, kept beside the serial log
(NAME.bochs.log for NAME.serial.log). It has no --shell. --protect [DRIVER]
boots under a protection driver as the OVMF rig does (runner.py), on this
second processor's page tables and faults.
"""

import os
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass

from Rig import runner
from Rig.limits import limit
from Rig.ovmf_machine import SHELL_BANNER, session_lines, write_script
from Rig.processes import kill, start
from Rig.transcript import RigError, console_lines

# The build of OVMF with code and variables in one 2 MiB image (package ovmf):
# Bochs has no flash device, so it loads the image as a ROM ending at 4 GiB.
DEFAULT_FIRMWARE = "/usr/share/ovmf/OVMF.fd"
FIRMWARE_ADDRESS = 0xFFE00000
# The ROM of Bochs's VGA card (package vgabios).
VGA_ROM = "/usr/share/vgabios/vgabios.bin"
DEFAULT_CPU = "tigerlake"
MEMORY_MIB = 256

TICK = 0.2  # how often the runner looks at the serial log and Bochs's output, seconds
# Once Bochs has printed its exit message, the machine has stopped, but Bochs
# may not end: after a write to the vvfat disk it waits for an answer to
# whether to write the changes back to the folder, which nobody gives (and
# the staged folder is thrown away anyway). Past this many seconds after the
# message the runner ends it.
EXIT_GRACE = 2.0

# Bochs ends every run with a panic-style message; this one is the machine's
# own power-off (ACPI sleep state S5), the end of a script that ran through.
POWER_OFF = "ACPI control: soft power off"
_EXIT_BANNER = "Bochs is exiting with the following message:"
# A message starts with the name of the device that gave it: "[ACPI  ] ".
_MESSAGE_SOURCE = re.compile(r"^\[[^\]]*\]\s*")


@dataclass
class Machine:
    """What one boot runs on: Bochs's CPU model, the firmware ROM, where COM1
    (the serial log) and Bochs's own log are written, and the command prefix
    of its network namespace (private_network_prefix())."""
    cpu: str
    firmware: str
    serial_log: str
    bochs_log: str
    network: tuple = ()


def transcript_of(raw):
    """The transcript of the serial output (the shell session, as in the OVMF
    rig), or None if the shell never reached the script.

    The cut is the OVMF rig's but for one point: a boot that stopped before
    the closing `reset -s` (Bochs stops at a triple fault or at an exception
    it gives up on, and is killed at the time limit) ends its session with
    the last line the machine showed, without the empty line after the last
    line break, which nothing reached: the diff then shows where it
    stopped."""
    lines = console_lines(raw.decode("utf-8", "replace"))
    if lines and lines[-1] == "":
        lines.pop()
    return session_lines(lines)


def exit_message(output):
    """The message Bochs ended with (its device's name left out), from what it
    printed on stdout and stderr; None if it printed none."""
    lines = output.splitlines()
    for index in range(len(lines) - 1, -1, -1):
        if lines[index].strip() == _EXIT_BANNER:
            message = []
            for line in lines[index + 1:]:
                if line.startswith("===="):
                    break
                message.append(line.strip())
            return _MESSAGE_SOURCE.sub("", " ".join(message)).strip()
    return None


def startup_script(commands):
    """The lines of startup.nsh: the commands on FS0:, then the power-off."""
    return ["FS0:"] + list(commands) + ["reset -s"]


def _quoted(path):
    """A path as a quoted value in a Bochs configuration line."""
    if any(character in path for character in '"\r\n'):
        raise RigError(f"path not usable in a Bochs configuration: {path!r}")
    return f'"{path}"'


def configuration(esp, machine):
    """The lines of the Bochs configuration (bochsrc) of one boot on machine,
    with the folder esp as its disk."""
    return [
        f"memory: guest={MEMORY_MIB}, host={MEMORY_MIB}",
        f"romimage: file={_quoted(machine.firmware)}, address=0x{FIRMWARE_ADDRESS:x}",
        f"vgaromimage: file={_quoted(VGA_ROM)}",
        # A triple fault stops Bochs with its message instead of booting
        # again, which would run the script a second time.
        f"cpu: model={machine.cpu}, count=1, reset_on_triple_fault=0",
        "pci: enabled=1, chipset=i440fx",
        "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14",
        f"ata0-master: type=disk, mode=vvfat, path={_quoted(esp)}",
        "boot: disk",
        f"com1: enabled=1, mode=file, dev={_quoted(machine.serial_log)}",
        # No window and no terminal; the display waits for no viewer.
        'display_library: rfb, options="timeout=0"',
        # No sound card and no host audio: with the default driver Debian's
        # build ends at start-up on a machine without a sound device.
        "sound: driver=dummy",
        "speaker: enabled=0",
        "mouse: enabled=0",
        f"log: {_quoted(machine.bochs_log)}",
        # A panic ends Bochs with its message (the power-off is one) rather
        # than asking on the terminal what to do.
        "panic: action=fatal",
    ]


def bochs_binary():
    bochs = shutil.which("bochs")
    if bochs is None:
        raise RigError("bochs not found (Debian package bochs)")
    return bochs


def firmware_file():
    firmware = os.environ.get("BOCHS_OVMF", DEFAULT_FIRMWARE)
    if not os.path.isfile(firmware):
        raise RigError(f"firmware file not found: {firmware} (Debian package ovmf)")
    if not os.path.isfile(VGA_ROM):
        raise RigError(f"VGA ROM not found: {VGA_ROM} (Debian package vgabios)")
    return firmware


def private_network_prefix():
    """The command prefix that runs Bochs in a network namespace of its own,
    or () where the kernel does not let this user make one."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return ()
    prefix = (unshare, "--net", "--map-root-user")
    probe = subprocess.run([*prefix, "true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
    return prefix if probe.returncode == 0 else ()


def bochs_command(work, prefix=()):
    """Bochs's command line: the configuration and the debugger's command file
    in work (stage() writes them)."""
    return [*prefix, bochs_binary(), "-f", os.path.join(work, "bochsrc"), "-rc", os.path.join(work, "debugger.rc")]


def stage(work, images, commands, machine):
    """Fill work: the ESP folder (the images, startup.nsh), the configuration
    of a boot on machine and the debugger's command file."""
    esp = runner.stage_images(work, images)
    write_script(esp, startup_script(commands))
    with open(os.path.join(work, "bochsrc"), "w", encoding="utf-8") as rc:
        rc.write("".join(line + "\n" for line in configuration(esp, machine)))
    with open(os.path.join(work, "debugger.rc"), "w", encoding="utf-8") as rc:
        rc.write("c\n")


def run_bochs(command, work, serial_log, timeout, progress=None):
    """Run Bochs until it ends (or EXIT_GRACE seconds after its exit message)
    or the time limit, and return (serial bytes, timed out?, what Bochs
    printed). Whatever Bochs started is killed with it.

    Not the QEMU rigs' run_console(): Bochs writes COM1 to a file (it has no
    serial console on a pipe to type on, and this rig types nothing), and
    whether the machine has stopped shows in what Bochs prints, its exit
    message, not in its end."""
    output_path = os.path.join(work, "bochs.output")
    timed_out = False
    started = False
    exited_at = None
    with open(output_path, "wb") as output, open(output_path, "rb") as printed:
        process = start(command, cwd=work, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        text = b""
        try:
            deadline = time.monotonic() + timeout
            while process.poll() is None:
                now = time.monotonic()
                if now >= deadline:
                    timed_out = True
                    break
                text += printed.read()
                if exited_at is None and _EXIT_BANNER.encode() in text:
                    exited_at = now
                if exited_at is not None and now - exited_at >= EXIT_GRACE:
                    break
                if progress and not started and SHELL_BANNER in read_serial(serial_log):
                    started = True
                    progress("shell started, running the script after its countdown")
                time.sleep(TICK)
        finally:
            kill(process)  # the whole process group: Bochs and whatever it started
        text += printed.read()
    return read_serial(serial_log), timed_out, text.decode("utf-8", "replace")


def read_serial(path):
    try:
        with open(path, "rb") as serial:
            return serial.read()
    except FileNotFoundError:
        return b""


def bochs_log_path(log_path):
    """Bochs's own log beside the serial log: NAME.bochs.log for NAME.serial.log."""
    stem = log_path[:-len(".serial.log")] if log_path.endswith(".serial.log") else log_path
    return stem + ".bochs.log"


def problem_of(timed_out, message, printed, timeout):
    """What went wrong with the boot, and what Bochs said about it, as
    (problem, messages); (None, "") for a boot that ended by the power-off."""
    if timed_out:
        return f"Bochs did not power off within {timeout:g} s and was killed", ""
    if message != POWER_OFF:
        return "Bochs stopped before the power-off", message or printed.strip()[-500:] or "nothing"
    return None, ""


class Bochs(runner.Firmware):
    """OVMF under Bochs: one boot, its script staged with the configuration
    that names the serial log; a boot ends at the power-off."""

    rig = "bochs"
    emulator = "Bochs"
    # The default limit of the boot, seconds (Rig/limits.json, which the
    # tests' CMake reads too).
    timeout = limit("bochs", "boot")
    rig_errors = "missing file, Bochs failed or stopped for another reason than the power-off, time limit hit"

    def add_options(self, parser):
        parser.add_argument("--cpu", default=DEFAULT_CPU, metavar="MODEL",
                            help=f"Bochs's CPU model (default {DEFAULT_CPU}; `bochs --help cpu` lists them)")

    def log(self, args):
        # Absolute: Bochs runs in the staging folder and takes the paths from its configuration.
        return os.path.abspath(super().log(args))

    def stage(self, run):
        (plan,) = run.plans
        machine = Machine(run.args.cpu, firmware_file(), plan.log_path, bochs_log_path(plan.log_path),
                          private_network_prefix())
        stage(run.work, run.args.image, plan.commands, machine)
        return machine

    def booting(self, run):
        network = ("in a network namespace of its own" if run.machine.network
                   else "on the machine's network (no namespace)")
        return f"OVMF under Bochs (CPU {run.args.cpu}, {network})"

    def boot(self, run, plan):
        # Bochs appends to a serial file: empty it, in place, as the run
        # holds it (runner.held_logs).
        open(plan.log_path, "wb").close()
        raw, timed_out, printed = run_bochs(bochs_command(run.work, run.machine.network), run.work, plan.log_path,
                                            run.args.timeout, run.progress)
        return runner.Ran(raw, timed_out, printed, exit_message(printed) or "killed")

    def transcript(self, run, ran):
        return transcript_of(ran.raw)

    def problem(self, run, ran):
        return problem_of(ran.timed_out, exit_message(ran.said), ran.said, run.args.timeout)

    def notes(self, run, ran, seconds):
        notes = [f"Bochs's log: {run.machine.bochs_log}"]
        if not run.progress:
            notes.append(f"{run.args.name}: the boot ended after {seconds:.1f} s")
        return notes


BOCHS = Bochs()


def main(argv=None):
    return runner.main(BOCHS, __doc__, argv)


if __name__ == "__main__":
    sys.exit(main())
