# SPDX-License-Identifier: BSD-2-Clause-Patent
"""One OVMF machine under QEMU and what its console shows.

A Machine describes what a boot runs on: the firmware (code, variable store
template, QEMU options it needs), the folder served as FS0:, the variable
store the boot writes to, extra devices, an image given as -kernel. boot()
starts the TPM stand-in (tpm.py) and QEMU on it, presses a key at the shell's
countdown, and returns the serial output; transcript_of() turns that into the
transcript: each command of the script as the shell echoes it followed by
what it printed, without boot noise, terminal escapes or carriage returns.
"""

import os
import re
import shutil
from dataclasses import dataclass, field

from Rig.qemu_console import qemu_binary, run_console
from Rig.runner import stage_images
from Rig.tpm import TpmStandIn
from Rig.transcript import RigError, console_lines

OVMF_DIR = "/usr/share/OVMF"
DEFAULT_CODE = os.path.join(OVMF_DIR, "OVMF_CODE_4M.fd")
DEFAULT_VARS = os.path.join(OVMF_DIR, "OVMF_VARS_4M.fd")

# The Secure Boot pair: the firmware built with Secure Boot and SMM, and a
# variable store with Debian's snakeoil certificate as PK, KEK and db. The
# variable store lives behind SMM, so the machine has SMM and its flash is
# the secure kind.
SECURE_BOOT_CODE = os.path.join(OVMF_DIR, "OVMF_CODE_4M.secboot.fd")
SECURE_BOOT_VARS = os.path.join(OVMF_DIR, "OVMF_VARS_4M.snakeoil.fd")
SECURE_BOOT_QEMU_ARGS = ("-machine", "smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on")

# Where the boot manager looks on a removable or unconfigured drive.
BOOT_FILE = os.path.join("EFI", "BOOT", "BOOTX64.EFI")
# The boot manager's messages: loading, starting or failing a boot option.
_BOOT_MANAGER = "BdsDxe: "

# The shell's countdown before it runs startup.nsh; any key but ESC ends it.
# ("or" leaves out the prompt of a script's `pause`, which is not the rig's to
# answer.) A boot from the cached store has no countdown (ovmf_store.py).
COUNTDOWN_PROMPT = b" or any other key to continue"
# The shell's banner, the first thing it prints, countdown or not.
SHELL_BANNER = b"UEFI Interactive Shell"

_CLEAR_SCREEN = "\x1b[2J"

_PROMPT_LINE = re.compile(r"^\S*> (.*)$")

# The machine every boot runs on (part of the variable store cache's key).
MACHINE = ("-machine", "q35", "-m", "256")


@dataclass
class Firmware:
    """The firmware code, the variable store template it comes with, and the
    QEMU options the pair needs."""
    code: str
    template: str
    qemu_args: tuple = ()


def firmware_pair():
    """The firmware the rig boots: Debian's OVMF, or OVMF_CODE and OVMF_VARS."""
    firmware = Firmware(os.environ.get("OVMF_CODE", DEFAULT_CODE), os.environ.get("OVMF_VARS", DEFAULT_VARS))
    _check_files(firmware)
    return firmware


def secure_boot_pair():
    """The Secure Boot firmware code and its snakeoil variable store template."""
    firmware = Firmware(SECURE_BOOT_CODE, SECURE_BOOT_VARS, SECURE_BOOT_QEMU_ARGS)
    _check_files(firmware)
    return firmware


def _check_files(firmware):
    for path in (firmware.code, firmware.template):
        if not os.path.isfile(path):
            raise RigError(f"firmware file not found: {path} (Debian package ovmf)")


@dataclass
class Machine:
    """What one boot runs on.

    work: the run's folder (QEMU's temporary files, the TPM's state, the
    -kernel copy); esp: the folder served as FS0:; variables: the variable
    store the boot reads and writes (a copy, never a template); firmware:
    default firmware_pair(); devices: extra -device specifications (e.g.
    "e1000,romfile=Quellan.rom"), never with a network backend; kernel: an
    image OVMF starts with -kernel before the shell; qemu_args: more of
    QEMU's command line (e.g. the debugger's gdb stub)."""
    work: str
    esp: str
    variables: str
    firmware: Firmware = field(default_factory=firmware_pair)
    devices: tuple = ()
    kernel: str = None
    qemu_args: tuple = ()


def session_lines(lines):
    """The shell session of the script: from the first command after the runner's
    `FS0:` up to (without) its closing `reset -s`. None if the script never ran."""
    start = None
    for index, line in enumerate(lines):
        match = _PROMPT_LINE.match(line)
        if match and match.group(1) == "FS0:":
            start = index + 1
            break
    if start is None:
        return None
    end = len(lines)
    for index in range(len(lines) - 1, start - 1, -1):
        match = _PROMPT_LINE.match(lines[index])
        if match and match.group(1) == "reset -s":
            end = index
            break
    return lines[start:end]


def kernel_lines(text):
    """What an image started with -kernel printed: the console after the last
    screen clear and before the boot manager's first message."""
    boot_manager = text.find(_BOOT_MANAGER)
    if boot_manager < 0:
        boot_manager = len(text)
    before = text[:boot_manager]
    cleared = before.rfind(_CLEAR_SCREEN)
    if cleared >= 0:
        before = before[cleared + len(_CLEAR_SCREEN):]
    lines = console_lines(before)
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def boot_lines(text):
    """The boot manager's session: the console from its first message on, or
    None if it never got to one."""
    lines = console_lines(text)
    for index, line in enumerate(lines):
        if line.startswith(_BOOT_MANAGER):
            lines = lines[index:]
            if lines and lines[-1] == "":
                lines.pop()
            return lines
    return None


def cut_after(lines, text):
    """lines up to and with the first one that holds text (all if none does)."""
    for index, line in enumerate(lines):
        if text in line:
            return lines[:index + 1]
    return lines


def transcript_of(raw, kernel, boot_application=False):
    """The transcript of one boot's serial output, or None if the shell never
    reached the script (or, for a boot application, if the boot manager never
    tried an option)."""
    text = raw.decode("utf-8", "replace")
    if boot_application:
        return boot_lines(text)
    session = session_lines(console_lines(text))
    if session is None:
        return None
    return (kernel_lines(text) if kernel else []) + session


def kernel_copy(image, directory):
    """A copy of an EFI image that QEMU's -kernel loader accepts.

    QEMU reads the file as a Linux boot image: byte 0x1F1 gives the number of
    setup sectors (0 means 4) and the file must be longer than those sectors plus
    the boot sector. OVMF then hands the whole file to the image loader, which
    ignores bytes past the image's end, so a short image is padded with zeros.
    """
    with open(image, "rb") as source:
        data = source.read()
    if len(data) < 0x200:
        raise RigError(f"{image} is too short to be an EFI image")
    setup_sectors = data[0x1F1] or 4
    minimum = (setup_sectors + 1) * 512 + 512
    copy = os.path.join(directory, "kernel-" + os.path.basename(image))
    with open(copy, "wb") as target:
        target.write(data)
        if len(data) < minimum:
            target.write(bytes(minimum - len(data)))
    return copy


def stage(work, images, script, boot_image=None):
    """Fill a fresh ESP folder: the images under their own names, startup.nsh
    holding the script's lines and, if given, boot_image as the boot file."""
    esp = stage_images(work, images)
    if boot_image is not None:
        if not os.path.isfile(boot_image):
            raise RigError(f"image not found: {boot_image}")
        os.makedirs(os.path.join(esp, os.path.dirname(BOOT_FILE)))
        shutil.copyfile(boot_image, os.path.join(esp, BOOT_FILE))
    write_script(esp, script)
    return esp


def write_script(esp, script):
    """startup.nsh on the ESP folder: the script's lines, CR LF ended."""
    with open(os.path.join(esp, "startup.nsh"), "w", encoding="utf-8", newline="") as nsh:
        nsh.write("".join(line + "\r\n" for line in script))


def fresh_store(work, source):
    """A copy of the variable store source in work, for one run to write to."""
    variables = os.path.join(work, "OVMF_VARS.fd")
    shutil.copyfile(source, variables)
    return variables


def device_arguments(devices):
    """-device arguments for extra devices. None of them gets a network backend:
    a NIC stays without a peer, so no boot ever reaches a network."""
    arguments = []
    for device in devices:
        if "netdev=" in device or "vhost" in device:
            raise RigError(f"device {device!r}: the rig boots without a network backend")
        arguments += ["-device", device]
    return arguments


def qemu_command(machine, serial, tpm=None):
    """QEMU's command line for one boot of machine, its serial console on
    serial ("stdio", "mon:stdio"), with the TPM stand-in tpm if given."""
    command = [
        qemu_binary(), *MACHINE, "-net", "none", "-display", "none",
        "-no-user-config", "-nodefaults", "-no-reboot", "-serial", serial,
        "-drive", f"if=pflash,format=raw,readonly=on,file={machine.firmware.code}",
        "-drive", f"if=pflash,format=raw,file={machine.variables}",
        "-drive", f"file=fat:rw:{machine.esp},format=raw",
    ]
    command += device_arguments(machine.devices)
    if tpm is not None:
        command += tpm.qemu_arguments()
    if machine.kernel:
        command += ["-kernel", kernel_copy(machine.kernel, machine.work)]
    return command + list(machine.firmware.qemu_args) + list(machine.qemu_args)


def boot(machine, timeout, log_path, progress=None, watch=None):
    """Boot machine once and return (raw serial bytes, timed out?, QEMU's own
    messages).

    The serial log is written as it arrives, so a killed run still leaves it.
    progress, if given, is told when the shell starts. watch, if given, is
    called as watch(raw, send) after each piece of serial output and at least
    once a second: raw is the serial output so far, send(bytes) types on the
    serial console; a true result ends the boot (QEMU is killed)."""
    prompts = 0
    started = False

    def skip_countdown(raw, send):
        nonlocal prompts, started
        if progress and not started and SHELL_BANNER in raw:
            started = True
            progress("shell started, running the script")
        seen = raw.count(COUNTDOWN_PROMPT)
        if seen > prompts:
            # Each countdown step repeats the prompt; press a key on each
            # until the shell takes one.
            prompts = seen
            send(b"\r")
        return bool(watch and watch(raw, send))

    with TpmStandIn(machine.work) as tpm:
        return run_console(qemu_command(machine, "stdio", tpm), machine.work, timeout, log_path, skip_countdown)
