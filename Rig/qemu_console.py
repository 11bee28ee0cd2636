# SPDX-License-Identifier: BSD-2-Clause-Patent
"""One QEMU machine driven through its serial console, for the firmware rigs.

What the OVMF rig (ovmf_machine.py) and the U-Boot rig (uboot_run.py) share about
QEMU itself: finding it, and running it with the serial console on a pipe
(kept in a log as it arrives, typed on by a watch function, killed at a time
limit). QEMU is started and ended as every emulator of the rig is
(processes.py); what the console shows and how it compares is in
transcript.py.
"""

import os
import select
import shutil
import signal
import subprocess
import time

from Rig.processes import kill, start
from Rig.transcript import RigError


def qemu_binary():
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        raise RigError("qemu-system-x86_64 not found (Debian package qemu-system-x86)")
    return qemu


def run_console(command, work, timeout, log_path, watch=None, tick=1.0):
    """Run QEMU's command line (its serial console on stdio) and return (raw
    serial bytes, timed out?, QEMU's own messages).

    The serial log is written as it arrives, so a killed run still leaves it.
    watch, if given, is called as watch(raw, send) after each piece of serial
    output and at least every tick seconds: raw is the serial output so far,
    send(bytes) types on the serial console; a true result ends the run (QEMU
    is killed). The run also ends when QEMU exits, and at the time limit."""
    environment = dict(os.environ, TMPDIR=work)  # QEMU's FAT write-back file
    stderr_path = os.path.join(work, "qemu.stderr")
    raw = bytearray()
    timed_out = False
    with open(log_path, "wb") as log, open(stderr_path, "wb") as stderr:
        process = start(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, env=environment)

        def send(keys):
            try:
                process.stdin.write(keys)
                process.stdin.flush()
            except BrokenPipeError:
                pass

        try:
            deadline = time.monotonic() + timeout
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    timed_out = True
                    break
                ready, _, _ = select.select([process.stdout], [], [], min(left, tick))
                if ready:
                    chunk = os.read(process.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    raw += chunk
                    log.write(chunk)
                    log.flush()
                if watch and watch(bytes(raw), send):
                    break
        finally:
            kill(process)
    with open(stderr_path, "rb") as stderr:
        messages = stderr.read().decode("utf-8", "replace").strip()
    if process.returncode not in (0, -signal.SIGKILL) and not timed_out:
        raise RigError(f"QEMU failed (status {process.returncode}): {messages}")
    return bytes(raw), timed_out, messages
