# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The variable store cache of the OVMF rig.

A store as OVMF leaves it after one boot to the shell already holds what the
first boot of an empty store creates (boot options, console settings), so a
boot from a copy of it reaches the shell sooner. One cached store per cache
folder (the tests' is <build>/ovmf-vars), made on first use; each run boots a
fresh copy of it. Its name carries a hash of the firmware pair, QEMU's
version, the machine and the script that made it, so a store made by another
OVMF or QEMU is never reused. Parallel runs wait, on a lock file, for the one
that makes it.

The boot that makes it also sets the shell's options variable: the command
line the shell starts with when the boot manager starts it without one. The
cached store holds "-delay 0", so the shell runs startup.nsh at once, without
the countdown or the second the shell waits before it reads a key.
"""

import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time

from Rig.limits import limit
from Rig.ovmf_machine import MACHINE, Machine, boot, firmware_pair, fresh_store, stage, transcript_of
from Rig.qemu_console import qemu_binary
from Rig.tpm import DEVICE as TPM_DEVICE
from Rig.transcript import RigError

# The shell's options variable. The value is UTF-16 with its terminating NUL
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

# The limit of the boot that makes the cached store, seconds (Rig/limits.json).
STORE_TIMEOUT = limit("ovmf", "store")


def store_key(firmware):
    digest = hashlib.sha256()
    for path in (firmware.code, firmware.template):
        with open(path, "rb") as contents:
            digest.update(hashlib.sha256(contents.read()).digest())
    version = subprocess.run([qemu_binary(), "--version"], capture_output=True, check=False).stdout
    digest.update(version)
    digest.update(" ".join(MACHINE + (TPM_DEVICE,)).encode())
    digest.update("\n".join(STORE_SCRIPT).encode())
    return digest.hexdigest()[:16]


def _make_store(cache_dir, firmware, target, progress):
    """Boot once from a copy of the template to the shell, set the shell's
    options (STORE_SCRIPT) and power off; the copy becomes the cached store (an
    atomic rename, so no run ever sees half of it)."""
    work = tempfile.mkdtemp(prefix="making-", dir=cache_dir)
    try:
        machine = Machine(work, stage(work, [], ["FS0:"] + STORE_SCRIPT + ["reset -s"]),
                          fresh_store(work, firmware.template), firmware)
        log_path = os.path.join(cache_dir, "making.serial.log")
        if progress:
            progress("making the cached variable store (one boot)")
        raw, timed_out, messages = boot(machine, STORE_TIMEOUT, log_path)
        session = transcript_of(raw, False)
        if timed_out or session is None or b"reset -s" not in raw:
            raise RigError(f"the boot that makes the cached variable store did not reach the shell "
                           f"and power off (serial log: {log_path}; QEMU said: {messages or 'nothing'})")
        if not shell_options_shown(session):
            raise RigError(f"the boot that makes the cached variable store did not set ShellOpt to "
                           f"{SHELL_OPTIONS!r} (serial log: {log_path})")
        os.replace(machine.variables, target)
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
    firmware = firmware_pair()
    os.makedirs(cache_dir, exist_ok=True)
    target = os.path.join(cache_dir, f"OVMF_VARS.{store_key(firmware)}.fd")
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
            _make_store(cache_dir, firmware, target, progress)
    return target


def variable_store(work, cache_dir=None, progress=None):
    """A fresh variable store for one run, in work: a copy of the cached store
    in cache_dir if given, else of the firmware's template."""
    return fresh_store(work, cached_store(cache_dir, progress) if cache_dir else firmware_pair().template)
