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
"""

import argparse
import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from Rig.limits import limit
from Rig.qemu_console import die_with_parent, qemu_binary, run_console, stage_images
from Rig.qemu_console import run_rig
from Rig.transcript import (RigError, check_expected, console_lines, read_commands, read_expected, save_transcript,
                            verdict)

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
# answer.) A boot from the cached store has no countdown (SHELL_OPTIONS).
COUNTDOWN_PROMPT = b" or any other key to continue"
# The shell's banner, the first thing it prints, countdown or not.
SHELL_BANNER = b"UEFI Interactive Shell"

# The shell's options variable: the command line it starts with when the boot
# manager starts it without one. The cached store holds "-delay 0", so the
# shell runs startup.nsh at once, without the countdown or the second the shell
# waits before it reads a key. The value is UTF-16 with its terminating NUL
# (setvar's L"..." form would store it without the NUL, so it goes in as hex).
SHELL_OPTIONS_GUID = "158DEF5A-F656-419C-B027-7A3192C079D2"
SHELL_OPTIONS = "Shell -delay 0"
SHELL_OPTIONS_HEX = (SHELL_OPTIONS + "\0").encode("utf-16-le").hex().upper()
# The script of the boot that makes the cached store (the runner's FS0: and
# reset -s around it): set the variable (non-volatile, boot-service access),
# then show it, so that the boot can check what the store holds.
STORE_SCRIPT = [
    f"setvar ShellOpt -guid {SHELL_OPTIONS_GUID} -bs -nv ={SHELL_OPTIONS_HEX}",
    f"dmpstore ShellOpt -guid {SHELL_OPTIONS_GUID}",
]

_CLEAR_SCREEN = "\x1b[2J"

_PROMPT_LINE = re.compile(r"^\S*> (.*)$")

# The machine every boot runs on (part of the variable store cache's key).
MACHINE = ("-machine", "q35", "-m", "256")

# A TPM stand-in on every OVMF boot. The firmware looks for a TPM at
# 0xFED40000 before it goes on. Without a TPM device QEMU reads that address
# as 0 (not all ones, as an empty bus would), so the firmware takes it for a
# TPM that never gets ready and waits twice for 0.75 s. QEMU's CRB device
# there, backed by a TPM 1.2 emulator (swtpm), answers at once; the firmware
# finds no TPM 2.0 behind it and goes on without one: the same protocols,
# handles, memory map, variables and console as with no TPM device, 1.1 s to
# 1.5 s sooner. (A TPM 2.0 would be used and measured into, seconds slower;
# a 1.2 on the TIS device would be used through a driver of its own, one
# handle more.)
TPM_DEVICE = "tpm-crb"
TPM_START_TIMEOUT = 10  # seconds for swtpm to open its control socket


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
    boot_manager = text.find("BdsDxe: ")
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


def firmware_pair():
    """The firmware code and the variable store template the rig boots."""
    code = os.environ.get("OVMF_CODE", DEFAULT_CODE)
    template = os.environ.get("OVMF_VARS", DEFAULT_VARS)
    for firmware in (code, template):
        if not os.path.isfile(firmware):
            raise RigError(f"firmware file not found: {firmware} (Debian package ovmf)")
    return code, template


def device_arguments(devices):
    """-device arguments for extra devices. None of them gets a network backend:
    a NIC stays without a peer, so no boot ever reaches a network."""
    arguments = []
    for device in devices:
        if "netdev=" in device or "vhost" in device:
            raise RigError(f"device {device!r}: the rig boots without a network backend")
        arguments += ["-device", device]
    return arguments


def secure_boot_pair():
    """The Secure Boot firmware code and its snakeoil variable store template."""
    for firmware in (SECURE_BOOT_CODE, SECURE_BOOT_VARS):
        if not os.path.isfile(firmware):
            raise RigError(f"firmware file not found: {firmware} (Debian package ovmf)")
    return SECURE_BOOT_CODE, SECURE_BOOT_VARS


def _qemu_option_value(text):
    """text as a value in a QEMU option list (a comma is written twice)."""
    return text.replace(",", ",,")


def qemu_command(work, esp, serial, kernel=None, variables=None, devices=(), firmware=None, tpm_control=None):
    """QEMU's command line for one boot. variables is the store to boot with
    (default: a fresh copy of the firmware's template in work); devices are
    extra -device specifications (e.g. "e1000,romfile=Quellan.rom"); firmware,
    if given, is the (code, template) pair to boot instead of firmware_pair();
    tpm_control, if given, is the control socket of the TPM stand-in
    (start_tpm())."""
    code, template = firmware or firmware_pair()
    qemu = qemu_binary()
    if variables is None:
        variables = os.path.join(work, "OVMF_VARS.fd")
        shutil.copyfile(template, variables)
    command = [
        qemu, *MACHINE, "-net", "none", "-display", "none",
        "-no-user-config", "-nodefaults", "-no-reboot", "-serial", serial,
        "-drive", f"if=pflash,format=raw,readonly=on,file={code}",
        "-drive", f"if=pflash,format=raw,file={variables}",
        "-drive", f"file=fat:rw:{esp},format=raw",
    ]
    command += device_arguments(devices)
    if tpm_control:
        command += [
            "-chardev", f"socket,id=tpm-control,path={_qemu_option_value(tpm_control)}",
            "-tpmdev", "emulator,id=tpm,chardev=tpm-control",
            "-device", f"{TPM_DEVICE},tpmdev=tpm",
        ]
    if kernel:
        command += ["-kernel", kernel_copy(kernel, work)]
    return command


def start_tpm(work):
    """The TPM stand-in of one boot (TPM_DEVICE): a TPM 1.2 emulator with its
    state in work, ready for QEMU. Returns (process, control socket); the
    process ends when QEMU drops the connection, or with the runner; stop it
    with stop_tpm() in any case."""
    swtpm = shutil.which("swtpm")
    if swtpm is None:
        raise RigError("swtpm not found (Debian package swtpm)")
    state = tempfile.mkdtemp(prefix="tpm-", dir=work)
    control = os.path.join(state, "control")
    process = subprocess.Popen(
        [swtpm, "socket", "--tpmstate", f"dir={state}", "--ctrl", f"type=unixio,path={control}", "--terminate"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=die_with_parent,
    )
    deadline = time.monotonic() + TPM_START_TIMEOUT
    while not os.path.exists(control):
        if process.poll() is not None or time.monotonic() > deadline:
            stop_tpm(process)
            said = process.stderr.read().decode("utf-8", "replace").strip()
            raise RigError(f"swtpm did not start (it said: {said or 'nothing'})")
        time.sleep(0.005)
    return process, control


def stop_tpm(process):
    if process.poll() is None:
        process.kill()
    process.wait()
    process.stderr.close()


def boot(work, esp, timeout, log_path, kernel=None, progress=None, qemu_args=(), watch=None,
         variables=None, devices=(), firmware=None):
    """Boot once and return (raw serial bytes, timed out?, QEMU's own messages).

    The serial log is written as it arrives, so a killed run still leaves it.
    variables, devices and firmware go to qemu_command(); qemu_args are added to QEMU's
    command line. watch, if given, is called as
    watch(raw, send) after each piece of serial output and at least once a
    second: raw is the serial output so far, send(bytes) types on the serial
    console; a true result ends the boot (QEMU is killed)."""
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

    tpm, control = start_tpm(work)
    try:
        command = qemu_command(work, esp, "stdio", kernel, variables, devices, firmware, control) + list(qemu_args)
        return run_console(command, work, timeout, log_path, skip_countdown)
    finally:
        stop_tpm(tpm)


# The variable store cache. A store as OVMF leaves it after one boot to the
# shell already holds what the first boot of an empty store creates (boot
# options, console settings), so a boot from a copy of it reaches the shell
# sooner. One cached store per build directory, made on first use; each run
# boots a fresh copy of it. Its name carries a hash of the firmware pair, QEMU's
# version and the machine, so a store made by another OVMF or QEMU is never
# reused.
# The limit of the boot that makes the cached store and the default limit of
# each boot, seconds (Rig/limits.json, which the tests' CMake reads too).
STORE_TIMEOUT = limit("ovmf", "store")
BOOT_TIMEOUT = limit("ovmf", "boot")


def store_key(code, template):
    digest = hashlib.sha256()
    for path in (code, template):
        with open(path, "rb") as firmware:
            digest.update(hashlib.sha256(firmware.read()).digest())
    version = subprocess.run([qemu_binary(), "--version"], capture_output=True, check=False).stdout
    digest.update(version)
    digest.update(" ".join(MACHINE + (TPM_DEVICE,)).encode())
    digest.update("\n".join(STORE_SCRIPT).encode())
    return digest.hexdigest()[:16]


def _make_store(cache_dir, template, target, progress):
    """Boot once from a copy of the template to the shell, set the shell's
    options (STORE_SCRIPT) and power off; the copy becomes the cached store (an
    atomic rename, so no run ever sees half of it)."""
    work = tempfile.mkdtemp(prefix="making-", dir=cache_dir)
    try:
        variables = os.path.join(work, "OVMF_VARS.fd")
        shutil.copyfile(template, variables)
        esp = stage(work, [], ["FS0:"] + STORE_SCRIPT + ["reset -s"])
        log_path = os.path.join(cache_dir, "making.serial.log")
        if progress:
            progress("making the cached variable store (one boot)")
        raw, timed_out, messages = boot(work, esp, STORE_TIMEOUT, log_path, variables=variables)
        session = transcript_of(raw, False)
        if timed_out or session is None or b"reset -s" not in raw:
            raise RigError(f"the boot that makes the cached variable store did not reach the shell "
                           f"and power off (serial log: {log_path}; QEMU said: {messages or 'nothing'})")
        if not shell_options_shown(session):
            raise RigError(f"the boot that makes the cached variable store did not set ShellOpt to "
                           f"{SHELL_OPTIONS!r} (serial log: {log_path})")
        os.replace(variables, target)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def shell_options_shown(session):
    """Whether the store-making boot's dmpstore showed ShellOpt as non-volatile,
    boot-service and holding SHELL_OPTIONS_HEX, with nothing else in it."""
    shown = f"Variable NV+BS '{SHELL_OPTIONS_GUID}:ShellOpt' DataSize = 0x{len(SHELL_OPTIONS_HEX) // 2:X}"
    if shown not in session:
        return False
    dump = session[session.index(shown) + 1:]
    data = ""
    for line in dump:
        match = re.match(r"^  [0-9A-F]{8}: ((?:[0-9A-F]{2}[ -]){1,16})", line)
        if not match:
            break
        data += re.sub(r"[ -]", "", match.group(1))
    return data == SHELL_OPTIONS_HEX


def cached_store(cache_dir, progress=None):
    """The cached variable store of this firmware pair in cache_dir, made
    first if there is none. Parallel runs wait for the one that makes it."""
    code, template = firmware_pair()
    os.makedirs(cache_dir, exist_ok=True)
    target = os.path.join(cache_dir, f"OVMF_VARS.{store_key(code, template)}.fd")
    if os.path.isfile(target):
        return target
    with open(target + ".lock", "w") as lock:
        deadline = time.monotonic() + STORE_TIMEOUT + 30
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise RigError(f"another run held {target}.lock for over {STORE_TIMEOUT + 30} s") from None
                time.sleep(0.2)
        if not os.path.isfile(target):
            _make_store(cache_dir, template, target, progress)
    return target


def variable_store(work, cache_dir=None, progress=None):
    """A fresh variable store for one run, in work: a copy of the cached store
    in cache_dir if given, else of the firmware's template."""
    source = cached_store(cache_dir, progress) if cache_dir else firmware_pair()[1]
    variables = os.path.join(work, "OVMF_VARS.fd")
    shutil.copyfile(source, variables)
    return variables


def interactive(images, cache_dir=None):
    """The UEFI Shell on this terminal with the images on FS0:."""
    work = tempfile.mkdtemp(prefix="ovmf-shell-")
    try:
        esp = stage(work, images, ["FS0:"])
        variables = variable_store(work, cache_dir)
        tpm, control = start_tpm(work)
        command = qemu_command(work, esp, "mon:stdio", variables=variables, tpm_control=control)
        # A boot from the cached store has no countdown (SHELL_OPTIONS).
        countdown = "" if cache_dir else "Press a key at the countdown to skip it. "
        print(
            "Booting OVMF; the UEFI Shell comes up on this terminal with the images on FS0:.\n"
            f"{countdown}Leave with `reset -s` in the shell, or press Ctrl-A then X to stop QEMU.",
            file=sys.stderr,
        )
        sys.stderr.flush()
        try:
            process = subprocess.Popen(command, env=dict(os.environ, TMPDIR=work))
            try:
                return process.wait()
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        finally:
            stop_tpm(tpm)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def boot_log(log_path, index, count):
    """The serial log of boot `index` (from 1) of `count`: the given path for a
    single boot, NAME.bootN.serial.log for each of several."""
    if count == 1:
        return log_path
    stem = log_path[:-len(".serial.log")] if log_path.endswith(".serial.log") else log_path
    return f"{stem}.boot{index}.serial.log"


def run(args):
    progress = None
    if args.progress:
        def progress(message):
            print(f"{args.name}: {message}", file=sys.stderr, flush=True)

    boots = [(args.commands, args.expected)] if (args.commands or args.expected or not args.boot) else []
    boots += [tuple(pair) for pair in args.boot]
    plans = []
    for commands_path, expected_path in boots:
        commands = read_commands(commands_path) if commands_path else []
        expected = read_expected(expected_path) if expected_path else None
        check_expected(expected)
        plans.append((commands, expected, expected_path))

    work = tempfile.mkdtemp(prefix="ovmf-run-")
    log_base = args.log or os.path.join(tempfile.gettempdir(), f"ovmf-{args.name}-{os.getpid()}.serial.log")
    try:
        # One ESP folder and one variable store for all the boots of the run:
        # what one boot writes (a boot option, a file), the next one finds.
        esp = stage(work, args.image, [], args.boot_file)
        if args.secure_boot:
            variables = os.path.join(work, "OVMF_VARS.fd")
            shutil.copyfile(secure_boot_pair()[1], variables)
        else:
            variables = variable_store(work, args.vars_cache, progress)
        for index, (commands, expected, expected_path) in enumerate(plans, start=1):
            name = args.name if len(plans) == 1 else f"{args.name} (boot {index} of {len(plans)})"
            status = run_boot(args, work, esp, variables, commands, expected, expected_path,
                              boot_log(log_base, index, len(plans)), name, progress)
            if status:
                return status
        return 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"{args.name}: staged files kept in {work}", file=sys.stderr)


def run_boot(args, work, esp, variables, commands, expected, expected_path, log_path, name, progress):
    """One boot of a run: the script, the transcript, its comparison."""
    write_script(esp, ["FS0:"] + commands + ["reset -s"])
    if progress:
        progress(f"booting OVMF under QEMU (TCG, no KVM: a few seconds){'' if name == args.name else ': ' + name}")
    firmware, qemu_args = None, ()
    if args.secure_boot:
        firmware, qemu_args = secure_boot_pair(), SECURE_BOOT_QEMU_ARGS
    watch = None
    if args.until:
        until = args.until.encode("utf-8")

        def watch(raw, _send):
            return until in raw
    started = time.monotonic()
    raw, timed_out, messages = boot(work, esp, args.timeout, log_path, args.kernel, progress, qemu_args=qemu_args,
                                    watch=watch, variables=variables, devices=args.device, firmware=firmware)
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
    save_transcript(log_path, actual)
    if progress:
        progress(f"QEMU ended after {seconds:.1f} s")
    if args.print_transcript:
        print("\n".join(actual))
    return verdict(name, expected, expected_path, actual, problem, messages, log_path, progress)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--image", action="append", default=[], metavar="FILE",
                        help="EFI image to put on FS0: (repeatable)")
    parser.add_argument("--kernel", metavar="FILE",
                        help="EFI image that OVMF starts itself before the shell, without shell parameters")
    parser.add_argument("--boot-file", metavar="FILE",
                        help="EFI image to stage as \\EFI\\BOOT\\BOOTX64.EFI; the transcript is the boot manager's")
    parser.add_argument("--until", metavar="TEXT", help="end the boot when the console shows TEXT")
    parser.add_argument("--secure-boot", action="store_true",
                        help="boot the Secure Boot OVMF with Debian's snakeoil keys enrolled")
    parser.add_argument("--commands", metavar="FILE", help="shell commands, one a line")
    parser.add_argument("--expected", metavar="FILE", help="expected transcript to compare with")
    parser.add_argument("--boot", nargs=2, action="append", default=[], metavar=("COMMANDS", "EXPECTED"),
                        help="one more boot on the same variable store and FS0: (repeatable; after "
                             "--commands/--expected if given)")
    parser.add_argument("--device", action="append", default=[], metavar="DEVICE",
                        help="extra QEMU -device DEVICE, e.g. e1000,romfile=FILE (repeatable; never a network backend)")
    parser.add_argument("--vars-cache", metavar="DIR",
                        help="boot from a copy of the variable store cached in DIR (made there on first use)")
    parser.add_argument("--timeout", type=float, default=BOOT_TIMEOUT, help="hard limit for each boot, seconds")
    parser.add_argument("--log", metavar="FILE", help="where to keep the raw serial log")
    parser.add_argument("--name", default="ovmf", help="name used in messages")
    parser.add_argument("--print", dest="print_transcript", action="store_true",
                        help="print the transcript on stdout")
    parser.add_argument("--progress", action="store_true", help="short status lines on stderr")
    parser.add_argument("--keep", action="store_true", help="keep the staged ESP folder")
    parser.add_argument("--shell", action="store_true",
                        help="interactive UEFI Shell on this terminal with the images on FS0:")
    args = parser.parse_args(argv)
    if args.secure_boot and args.vars_cache:
        parser.error("--vars-cache does not apply to --secure-boot (each boot takes a fresh snakeoil store)")

    return run_rig(args.name, lambda: interactive(args.image, args.vars_cache) if args.shell else run(args))


if __name__ == "__main__":
    sys.exit(main())
