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

With --protect [DRIVER] the boots run under a protection driver, by default
the one $KIT_PROTECT_DRIVER names (the kit's test image Protect.efi keeps
code read-only, data not executable and page 0 not present for each image
started after it): the driver goes on FS0: and `load DRIVER` comes first in
each script; its load is left out of the transcript, so the expected file is
the one of a boot without it, and a violation it reports ("Protect: ...; the
boot ends") fails the run with the report shown. Debian's OVMF enforces none
of what an image's NX_COMPAT flag promises; this checks that an image keeps
it. Not with --kernel, --boot-file or --secure-boot, whose images start
without the shell's script.

Expected transcripts are plain text, one line per console line, with
placeholders for values that vary between boots (below), e.g.
"Image 'FS0:\\Quellan.efi' loaded at {ADDR} - Success".

The runner's parts: ovmf_machine.py (the machine, QEMU's command, the boot,
the transcript of OVMF's console), tpm.py (the TPM stand-in), ovmf_store.py
(the variable store cache), runner.py (the run, which it shares with the other
rigs: the common options, progress, the staging folder, the verdict, the
interactive run).
"""

import sys

from Rig import runner
from Rig.limits import limit
from Rig.ovmf_machine import Machine, boot, cut_after, firmware_pair, fresh_store, secure_boot_pair, stage
from Rig.ovmf_machine import qemu_command, transcript_of, write_script
from Rig.ovmf_store import variable_store
from Rig.tpm import TpmStandIn


def interactive(images, cache_dir=None, protection=None):
    """The UEFI Shell on this terminal with the images on FS0:, after the
    load of the protection driver if there is one (a runner.Protection)."""
    script = ["FS0:"]
    loaded = ""
    if protection:
        images = protection.beside(images)
        script += protection.script()
        loaded = f", {protection.name} loaded first"
    with runner.staging("ovmf-shell-") as work:
        machine = Machine(work, stage(work, images, script), variable_store(work, cache_dir))
        # A boot from the cached store has no countdown (ovmf_store.py).
        countdown = "" if cache_dir else "Press a key at the countdown to skip it. "
        banner = (f"Booting OVMF; the UEFI Shell comes up on this terminal with the images on FS0:{loaded}.\n"
                  f"{countdown}Leave with `reset -s` in the shell, or press Ctrl-A then X to stop QEMU.")
        with TpmStandIn(work) as tpm:
            return runner.interactive(qemu_command(machine, "mon:stdio", tpm), work, banner)


# Why a boot with these options cannot be protected: the driver is loaded by
# the shell's script, and these images start before it or without a shell.
UNPROTECTED = {
    "--kernel": "OVMF starts that image before the shell, so before the driver is loaded",
    "--boot-file": "the boot manager starts that image, with no shell to load the driver",
    "--secure-boot": "Secure Boot refuses the shell that would load the driver",
}


class Ovmf(runner.Firmware):
    """OVMF under QEMU: one FS0: folder and one variable store for all the
    boots of a run, a startup.nsh for each."""

    rig = "ovmf"
    shell = "the UEFI Shell with the images on FS0:"
    # The default limit of each boot, seconds (Rig/limits.json, which the
    # tests' CMake reads too).
    timeout = limit("ovmf", "boot")
    rig_errors = "missing file, QEMU failed, time limit hit"

    def add_options(self, parser):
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
                            help="extra QEMU -device DEVICE, e.g. e1000,romfile=FILE (repeatable; never a network "
                                 "backend)")
        parser.add_argument("--vars-cache", metavar="DIR",
                            help="boot from a copy of the variable store cached in DIR (made there on first use)")

    def check_options(self, parser, args):
        if args.secure_boot and args.vars_cache:
            parser.error("--vars-cache does not apply to --secure-boot (each boot takes a fresh snakeoil store)")
        if args.protect:
            for option, value in (("--kernel", args.kernel), ("--boot-file", args.boot_file),
                                  ("--secure-boot", args.secure_boot)):
                if value:
                    parser.error(f"argument --protect: not with {option}: {UNPROTECTED[option]}")

    def interactive(self, args):
        return interactive(args.image, args.vars_cache, args.protect)

    def scripts(self, args):
        """--commands/--expected (or an empty boot when there is no --boot),
        then each --boot."""
        first = [(args.commands, args.expected)] if (args.commands or args.expected or not args.boot) else []
        return first + [tuple(pair) for pair in args.boot]

    def stage(self, run):
        # One ESP folder and one variable store for all the boots of the run:
        # what one boot writes (a boot option, a file), the next one finds.
        args = run.args
        esp = stage(run.work, args.image, [], args.boot_file)
        if args.secure_boot:
            firmware = secure_boot_pair()
            variables = fresh_store(run.work, firmware.template)
        else:
            variables = variable_store(run.work, args.vars_cache, run.progress)
            firmware = firmware_pair()
        return Machine(run.work, esp, variables, firmware, tuple(args.device), args.kernel)

    def booting(self, run):
        return "OVMF under QEMU (TCG, no KVM: a few seconds)"

    def boot(self, run, plan):
        write_script(run.machine.esp, ["FS0:"] + plan.commands + ["reset -s"])
        watch = None
        if run.args.until:
            until = run.args.until.encode("utf-8")

            def watch(raw, _send):
                return until in raw
        return runner.Ran(*boot(run.machine, run.args.timeout, plan.log_path, run.progress, watch))

    def transcript(self, run, ran):
        actual = transcript_of(ran.raw, run.args.kernel is not None, run.args.boot_file is not None)
        return cut_after(actual, run.args.until) if actual is not None and run.args.until else actual

    def never(self, run):
        return "the boot manager never tried a boot option" if run.args.boot_file else "the shell never ran the script"


OVMF = Ovmf()


def run(args):
    return runner.run(args, OVMF)


def main(argv=None):
    return runner.main(OVMF, __doc__, argv)


if __name__ == "__main__":
    sys.exit(main())
