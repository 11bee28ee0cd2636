#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boot OVMF under QEMU with EFI images on FS0:, run shell commands, check the transcript.

The runner stages a fresh ESP folder holding the images and a startup.nsh made of
the given shell commands (the runner adds `FS0:` in front and `reset -s` at the
end), boots Debian's OVMF under qemu-system-x86_64 (TCG) with that folder as a FAT
drive (from the cached store the shell starts without its countdown; from the
template the runner presses a key to skip it), reads the serial console until
QEMU powers off, and turns the console into a transcript: each
command of the script as the shell echoes it ("FS0:\\> load Quellan.efi") followed
by what it printed, without the firmware's boot noise, terminal escapes or
carriage returns.

With --kernel FILE the image is also passed to QEMU as `-kernel FILE`: OVMF starts
it before any boot option, without shell parameters. Whatever it prints comes
first in the transcript, before the shell session.

Each --boot COMMANDS EXPECTED is one more boot (after the one of --commands and
--expected, if given). All boots of a run share one ESP folder and one variable
store, so what one writes (a boot option, a file) the next finds; the run stops
at the first boot that fails. --device DEVICE adds a QEMU device (never with a
network backend). --vars-cache DIR boots from a copy of a variable store saved
after one boot, made once in DIR, which also holds the shell's options
(SHELL_OPTIONS: no countdown).

With --boot-file FILE the image is staged as the removable-media boot file
\\EFI\\BOOT\\BOOTX64.EFI, which the boot manager tries before the shell; the
transcript is then the console from the boot manager's first "BdsDxe:" line
(loading, starting or refusing a boot option) up to the power-off: the image
ends the run itself, with ResetSystem. --until TEXT ends the boot as soon as
the console shows TEXT, and the transcript with the line that holds it (for a
run that never powers off, e.g. when the firmware refuses every option).

--secure-boot boots the Secure Boot build of OVMF with Debian's snakeoil keys
enrolled (PK, KEK and db hold the snakeoil certificate): only images signed
with that key are let in, and the built-in shell is refused, so such a run
goes through a --boot-file image. Each run starts from a fresh copy of the
snakeoil store (never from the cached store, which is made by a boot to the
shell).

Expected transcripts are plain text, one line per console line, with
placeholders for values that vary between boots ({HEX}, {ADDR}, {HANDLE},
{DEC}, {ANY}; transcript.py, which this rig shares with the U-Boot rig,
uboot_run.py, describes them), e.g.
"Image 'FS0:\\Quellan.efi' loaded at {ADDR} - Success".

Exit status: 0 the transcript matches (or was only printed), 1 it differs,
2 the rig could not do its job (missing file, QEMU failed, time limit hit).

The runner's parts: ovmf_machine.py (the machine, QEMU's command, the boot,
the transcript of OVMF's console), tpm.py (the TPM stand-in), ovmf_store.py
(the variable store cache), runner.py (what it shares with the U-Boot rig:
the common options, progress, the staging folder, the verdict, the
interactive run).
"""

import sys
import time
from dataclasses import dataclass

from Rig import runner
from Rig.limits import limit
from Rig.ovmf_machine import Machine, boot, cut_after, firmware_pair, fresh_store, secure_boot_pair, stage
from Rig.ovmf_machine import qemu_command, transcript_of, write_script
from Rig.ovmf_store import variable_store
from Rig.tpm import TpmStandIn
from Rig.transcript import Outcome, load_expected, read_commands
# Not used here: scripts/lib/boot_report.py makes the cached store and catches
# the rig's errors through this module (ovmf_run.cached_store, ovmf_run.RigError).
from Rig.ovmf_store import cached_store  # noqa: F401
from Rig.transcript import RigError  # noqa: F401

# The default limit of each boot, seconds (Rig/limits.json, which the tests'
# CMake reads too).
BOOT_TIMEOUT = limit("ovmf", "boot")


@dataclass
class Plan:
    """One boot of a run: the script's commands, the expected transcript (or
    None), the serial log's path, the name in messages."""
    commands: list
    expected: object
    log_path: str
    name: str


def interactive(images, cache_dir=None):
    """The UEFI Shell on this terminal with the images on FS0:."""
    with runner.staging("ovmf-shell-") as work:
        machine = Machine(work, stage(work, images, ["FS0:"]), variable_store(work, cache_dir))
        # A boot from the cached store has no countdown (ovmf_store.py).
        countdown = "" if cache_dir else "Press a key at the countdown to skip it. "
        banner = ("Booting OVMF; the UEFI Shell comes up on this terminal with the images on FS0:.\n"
                  f"{countdown}Leave with `reset -s` in the shell, or press Ctrl-A then X to stop QEMU.")
        with TpmStandIn(work) as tpm:
            return runner.interactive(qemu_command(machine, "mon:stdio", tpm), work, banner)


def boot_log(log_path, index, count):
    """The serial log of boot `index` (from 1) of `count`: the given path for a
    single boot, NAME.bootN.serial.log for each of several."""
    if count == 1:
        return log_path
    stem = log_path[:-len(".serial.log")] if log_path.endswith(".serial.log") else log_path
    return f"{stem}.boot{index}.serial.log"


def plans_of(args):
    """The boots of a run, in order: --commands/--expected (or an empty boot
    when there is no --boot), then each --boot."""
    boots = [(args.commands, args.expected)] if (args.commands or args.expected or not args.boot) else []
    boots += [tuple(pair) for pair in args.boot]
    log_base = runner.default_log(args, "ovmf")
    plans = []
    for index, (commands_path, expected_path) in enumerate(boots, start=1):
        name = args.name if len(boots) == 1 else f"{args.name} (boot {index} of {len(boots)})"
        plans.append(Plan(read_commands(commands_path) if commands_path else [], load_expected(expected_path),
                          boot_log(log_base, index, len(boots)), name))
    return plans


def run(args):
    progress = runner.progress_reporter(args)
    plans = plans_of(args)
    with runner.staging("ovmf-run-", args.keep, args.name) as work:
        # One ESP folder and one variable store for all the boots of the run:
        # what one boot writes (a boot option, a file), the next one finds.
        esp = stage(work, args.image, [], args.boot_file)
        if args.secure_boot:
            firmware = secure_boot_pair()
            variables = fresh_store(work, firmware.template)
        else:
            variables = variable_store(work, args.vars_cache, progress)
            firmware = firmware_pair()
        machine = Machine(work, esp, variables, firmware, tuple(args.device), args.kernel)
        for plan in plans:
            status = run_boot(args, machine, plan, progress)
            if status:
                return status
        return 0


def run_boot(args, machine, plan, progress):
    """One boot of a run: the script, the transcript, its comparison."""
    write_script(machine.esp, ["FS0:"] + plan.commands + ["reset -s"])
    if progress:
        which = "" if plan.name == args.name else ": " + plan.name
        progress(f"booting OVMF under QEMU (TCG, no KVM: a few seconds){which}")
    watch = None
    if args.until:
        until = args.until.encode("utf-8")

        def watch(raw, _send):
            return until in raw
    started = time.monotonic()
    raw, timed_out, messages = boot(machine, args.timeout, plan.log_path, progress, watch)
    seconds = time.monotonic() - started

    actual = transcript_of(raw, args.kernel is not None, args.boot_file is not None)
    problem = None
    if timed_out:
        problem = f"QEMU did not power off within {args.timeout} s and was killed"
    if actual is None:
        never = "the boot manager never tried a boot option" if args.boot_file else "the shell never ran the script"
        problem = (problem or "QEMU powered off") + "; " + never
        actual = []
    if args.until:
        actual = cut_after(actual, args.until)
    if progress:
        progress(f"QEMU ended after {seconds:.1f} s")
    return runner.finish(args, plan.name, plan.expected, Outcome(actual, plan.log_path, problem, messages), progress)


def main(argv=None):
    parser = runner.new_parser(__doc__)
    runner.add_common_options(parser, "ovmf", BOOT_TIMEOUT, "FS0:", "the UEFI Shell with the images on FS0:")
    parser.add_argument("--kernel", metavar="FILE",
                        help="EFI image that OVMF starts itself before the shell, without shell parameters")
    parser.add_argument("--boot-file", metavar="FILE",
                        help="EFI image to stage as \\EFI\\BOOT\\BOOTX64.EFI; the transcript is the boot manager's")
    parser.add_argument("--until", metavar="TEXT", help="end the boot when the console shows TEXT")
    parser.add_argument("--secure-boot", action="store_true",
                        help="boot the Secure Boot OVMF with Debian's snakeoil keys enrolled")
    parser.add_argument("--boot", nargs=2, action="append", default=[], metavar=("COMMANDS", "EXPECTED"),
                        help="one more boot on the same variable store and FS0: (repeatable; after "
                             "--commands/--expected if given)")
    parser.add_argument("--device", action="append", default=[], metavar="DEVICE",
                        help="extra QEMU -device DEVICE, e.g. e1000,romfile=FILE (repeatable; never a network backend)")
    parser.add_argument("--vars-cache", metavar="DIR",
                        help="boot from a copy of the variable store cached in DIR (made there on first use)")
    args = parser.parse_args(argv)
    if args.secure_boot and args.vars_cache:
        parser.error("--vars-cache does not apply to --secure-boot (each boot takes a fresh snakeoil store)")

    return runner.run_rig(args.name, lambda: interactive(args.image, args.vars_cache) if args.shell else run(args))


if __name__ == "__main__":
    sys.exit(main())
