# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boot EFI images on OVMF, U-Boot or Bochs, run a script of console
commands, and compare the console with an expected transcript: the command
uefi-kit-run (its launcher, Rig/uefi-kit-run, finds this package and calls
main()). Its synopsis is USAGE below.

The images go on the firmware's drive under their own file names (FS0: on
OVMF and Bochs, virtio 0 on U-Boot); none at all is fine, for a script of the
shell's own commands. The commands are a UEFI Shell script for OVMF and Bochs
(one command a line, as in a .nsh file) and U-Boot commands for U-Boot;
blank lines and lines starting with '#' are left out. The expected transcript
is what the console shows from the first command on, each command after its
prompt and then what it printed, with placeholders for what varies between
boots (below). Without --expected the transcript is printed on standard
output: the start of an expected file.

With --protect the boot tests that the images keep what their NX_COMPAT
flag promises (code never written, data never run), on OVMF or Bochs, whose
firmware enforces none of it: a protection driver, DRIVER or the one
$KIT_PROTECT_DRIVER names (in the kit's own build, its test image
Protect.efi), goes on the drive beside the images and `load DRIVER` comes
before the script, so that it guards every image the script starts. Its load
is left out of the transcript, so the expected file is the one written for a
boot without protection. A violation it reports ends the boot: a line
"Protect: <access> at <address> in <memory>, by <image> <section> at
<address>; the boot ends", which fails the run (status 1) with that line
shown, unless the expected transcript holds it (a control that must be
caught). A driver that is missing, is no UEFI driver or does not load is a
rig error. DRIVER is the argument right after --protect, so put an image
to boot before --protect, or write --protect=DRIVER.

This is the rig's own boot, the one the project's firmware tests and CMake's
kit_add_boot_test() run: this command checks its arguments and the firmware's
files, then hands the boot to the runner of the firmware (ovmf_run.py,
uboot_run.py, bochs_run.py), whose diff, logs and exit status (below) it
keeps.
"""

import argparse
import os
import shutil
import sys
from dataclasses import dataclass

from Rig import bochs_run, ovmf_machine, ovmf_run, runner, uboot_run
from Rig.transcript import RigError

PROG = "uefi-kit-run"
USAGE = """\
uefi-kit-run [--firmware ovmf|uboot|bochs] [--cpu MODEL] --commands FILE [--expected FILE]
                    [--protect [DRIVER]] [--vars-cache DIR] [--kernel FILE] [--device DEVICE]...
                    [--boot COMMANDS EXPECTED]... [--timeout SECONDS] [--log FILE] [--name NAME]
                    [--print] [--progress] [--keep] [IMAGE...]"""

# Each firmware's runner, whose main(argv) boots.
RUNNERS = {
    "ovmf": ovmf_run,
    "uboot": uboot_run,
    "bochs": bochs_run,
}

# What only the OVMF runner has: one more boot, an image started with
# -kernel, a QEMU device, the cached variable store.
OVMF_ONLY = ("boot", "kernel", "device", "vars_cache")
# Each firmware's part of a run, which says whether it can be protected.
FIRMWARE_PARTS = {
    "ovmf": ovmf_run.OVMF,
    "uboot": uboot_run.UBOOT,
    "bochs": bochs_run.BOCHS,
}

ENVIRONMENT = """\
the firmware's files (the variables name other files, e.g. for a build of one's own):
  OVMF         OVMF_CODE (default {ovmf_code}) and
               OVMF_VARS (default {ovmf_vars}), Debian's ovmf package
  U-Boot       UBOOT_ROM (default {uboot_rom}), Debian's u-boot-qemu package
  Bochs        BOCHS_OVMF (default {bochs_ovmf}), Debian's ovmf package, with
               {vga_rom} (vgabios) and the bochs command (bochs)
QEMU (qemu-system-x86) runs OVMF and U-Boot; OVMF also needs swtpm (swtpm).

"""
# What makes a rig error (exit status 2), in --help.
RIG_ERRORS = "a bad argument, missing firmware, or a boot the rig could not finish, e.g. the time limit"


@dataclass
class FirmwareFile:
    """A file a firmware needs: what it is in words, the environment variable
    that names another one (or None), the rig's default path, and Debian's
    package that holds the default."""
    what: str
    variable: str
    default: str
    package: str


@dataclass
class Program:
    """A command a firmware needs on the PATH, and Debian's package of it."""
    name: str
    package: str


def firmware_needs(firmware):
    """What a boot on firmware needs: the files (FirmwareFile) and programs
    (Program), read from the runners at call time: the paths they really use."""
    qemu = Program("qemu-system-x86_64", "qemu-system-x86")
    if firmware == "ovmf":
        return [FirmwareFile("OVMF firmware", "OVMF_CODE", ovmf_machine.DEFAULT_CODE, "ovmf"),
                FirmwareFile("OVMF variable store template", "OVMF_VARS", ovmf_machine.DEFAULT_VARS, "ovmf"),
                qemu, Program("swtpm", "swtpm")]
    if firmware == "uboot":
        return [FirmwareFile("U-Boot firmware", "UBOOT_ROM", uboot_run.DEFAULT_ROM, "u-boot-qemu"), qemu]
    return [FirmwareFile("OVMF firmware for Bochs", "BOCHS_OVMF", bochs_run.DEFAULT_FIRMWARE, "ovmf"),
            FirmwareFile("VGA ROM for Bochs", None, bochs_run.VGA_ROM, "vgabios"),
            Program("bochs", "bochs")]


def missing_firmware(firmware, environ=None):
    """The one sentence that says what a boot on firmware lacks and what to
    do about it, or None when nothing is missing."""
    environ = os.environ if environ is None else environ
    for need in firmware_needs(firmware):
        if isinstance(need, Program):
            if shutil.which(need.name, path=environ.get("PATH", os.defpath)) is None:
                return f"no {need.name} on the PATH: install Debian's {need.package} package."
            continue
        path = environ.get(need.variable, need.default) if need.variable else need.default
        if os.path.isfile(path):
            continue
        if need.variable and need.variable in environ:
            return (f"no {need.what} at {path} (from {need.variable}): point {need.variable} at one, "
                    f"or unset it to use Debian's {need.package} package.")
        return f"no {need.what} at {path}: install Debian's {need.package} package."
    return None


def new_parser():
    defaults = dict(ovmf_code=ovmf_machine.DEFAULT_CODE, ovmf_vars=ovmf_machine.DEFAULT_VARS,
                    uboot_rom=uboot_run.DEFAULT_ROM, bochs_ovmf=bochs_run.DEFAULT_FIRMWARE,
                    vga_rom=bochs_run.VGA_ROM)
    # The module's text less its first paragraph, which is about the module.
    description = __doc__.split("\n\n", 1)[1]
    parser = argparse.ArgumentParser(
        prog=PROG, usage=USAGE, description="Boot EFI images on OVMF, U-Boot or Bochs, run a script of console\n"
        "commands, and compare the console with an expected transcript.\n\n" + description,
        epilog=ENVIRONMENT.format(**defaults) + runner.help_epilog(RIG_ERRORS),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("images", nargs="*", metavar="IMAGE",
                        help="EFI image to put on the firmware's drive under its own file name")
    parser.add_argument("--firmware", choices=sorted(RUNNERS), default="ovmf",
                        help="OVMF under QEMU (default), U-Boot under QEMU, or OVMF under Bochs")
    parser.add_argument("--cpu", metavar="MODEL",
                        help=f"Bochs's CPU model (default {bochs_run.DEFAULT_CPU}; `bochs --help cpu` lists them)")
    parser.add_argument("--commands", metavar="FILE", required=True,
                        help="the script: UEFI Shell commands (OVMF, Bochs) or U-Boot commands, one a line")
    parser.add_argument("--expected", metavar="FILE",
                        help="the expected transcript; without it the transcript is printed")
    parser.add_argument("--protect", nargs="?", const=runner.DEFAULT_DRIVER, metavar="DRIVER",
                        help=f"OVMF, Bochs: boot under a protection driver (default "
                             f"${runner.PROTECT_DRIVER_VARIABLE}), loaded before the script and left out of the "
                             "transcript; a violation it reports fails the run")
    parser.add_argument("--vars-cache", metavar="DIR",
                        help="OVMF: boot from a copy of the variable store cached in DIR (made there on first use)")
    parser.add_argument("--kernel", metavar="FILE", help="OVMF: also start this image with -kernel, before the shell")
    parser.add_argument("--device", action="append", default=[], metavar="DEVICE",
                        help="OVMF: one more QEMU -device (repeatable; never a network backend)")
    parser.add_argument("--boot", nargs=2, action="append", default=[], metavar=("COMMANDS", "EXPECTED"),
                        help="OVMF: one more boot after the first, on the same variable store and FS0: (repeatable)")
    parser.add_argument("--timeout", type=float, metavar="SECONDS",
                        help="hard limit of each boot (default the rig's: Rig/limits.json)")
    parser.add_argument("--log", metavar="FILE",
                        help="where to keep the raw serial log (the transcript goes beside it, FILE.transcript)")
    parser.add_argument("--name", help="the name in messages (default the firmware's)")
    parser.add_argument("--print", dest="print_transcript", action="store_true",
                        help="print the transcript on standard output")
    parser.add_argument("--progress", action="store_true", help="short status lines on standard error")
    parser.add_argument("--keep", action="store_true", help="keep the staged folder")
    return parser


def check_arguments(parser, args):
    """Refuse, through parser.error (exit 2, the argument named), what no
    boot can do; before any firmware is looked for."""
    if args.cpu is not None and args.firmware != "bochs":
        parser.error(f"argument --cpu: only with --firmware bochs (not {args.firmware})")
    if args.firmware != "ovmf":
        for option in OVMF_ONLY:
            if getattr(args, option):
                parser.error(f"argument --{option.replace('_', '-')}: only with --firmware ovmf (not {args.firmware})")
    if args.protect is not None:
        refusal = FIRMWARE_PARTS[args.firmware].no_protection
        if refusal:
            parser.error(f"argument --protect: {refusal}")
        if args.kernel:
            parser.error(f"argument --protect: not with --kernel: {ovmf_run.UNPROTECTED['--kernel']}")
    if args.timeout is not None and not args.timeout > 0:
        parser.error(f"argument --timeout: {args.timeout:g} is no time limit (give seconds above 0)")
    if args.name is not None and not args.name.strip():
        parser.error("argument --name: empty")
    files = [("--commands", args.commands), ("--expected", args.expected), ("--kernel", args.kernel)]
    for commands, expected in args.boot:
        files += [("--boot", commands), ("--boot", expected)]
    files += [("IMAGE", image) for image in args.images]
    for option, path in files:
        if path is not None and not os.path.isfile(path):
            parser.error(f"argument {option}: no such file: {path}")
    names = {}
    for image in args.images:
        name = os.path.basename(image)
        if name in names:
            parser.error(f"argument IMAGE: {names[name]} and {image} would both be {name} on the drive")
        names[name] = image
    for device in args.device:
        if "netdev=" in device or "vhost" in device:
            parser.error(f"argument --device: {device}: the rig boots without a network backend")
    if args.log is not None:
        if os.path.isdir(args.log):
            parser.error(f"argument --log: {args.log} is a folder, not a file to write")
        if not os.path.isdir(os.path.dirname(os.path.abspath(args.log))):
            parser.error(f"argument --log: no folder {os.path.dirname(os.path.abspath(args.log))} to write it in")
    if args.vars_cache is not None and os.path.exists(args.vars_cache) and not os.path.isdir(args.vars_cache):
        parser.error(f"argument --vars-cache: {args.vars_cache} is not a folder")


def runner_arguments(args):
    """The command line of the firmware's runner for this run (args.protect
    the driver's path by now, or None)."""
    argv = ["--commands", args.commands]
    argv += ["--expected", args.expected] if args.expected else ["--print"]
    for image in args.images:
        argv += ["--image", image]
    for option in ("timeout", "log", "name", "cpu", "kernel", "vars_cache", "protect"):
        value = getattr(args, option)
        if value is not None:
            argv += [f"--{option.replace('_', '-')}", str(value)]
    for device in args.device:
        argv += ["--device", device]
    for commands, expected in args.boot:
        argv += ["--boot", commands, expected]
    for flag, option in (("print_transcript", "--print"), ("progress", "--progress"), ("keep", "--keep")):
        if getattr(args, flag) and option not in argv:
            argv.append(option)
    return argv


def main(argv=None):
    parser = new_parser()
    args = parser.parse_intermixed_args(argv)
    check_arguments(parser, args)
    missing = missing_firmware(args.firmware)
    if missing is None and args.protect is not None:
        try:
            args.protect = runner.protect_driver(args.protect)
        except RigError as error:
            missing = f"{error}."
    if missing:
        print(f"{PROG}: {missing}", file=sys.stderr)
        return runner.RIG_ERROR
    return RUNNERS[args.firmware].main(runner_arguments(args))


if __name__ == "__main__":
    sys.exit(main())
