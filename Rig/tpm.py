# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The TPM stand-in of an OVMF boot: a TPM 1.2 emulator (swtpm) behind QEMU's
CRB device.

The firmware looks for a TPM at 0xFED40000 before it goes on. Without a TPM
device QEMU reads that address as 0 (not all ones, as an empty bus would), so
the firmware takes it for a TPM that never gets ready and waits twice for
0.75 s. QEMU's CRB device there, backed by a TPM 1.2 emulator, answers at
once; the firmware finds no TPM 2.0 behind it and goes on without one: the
same protocols, handles, memory map, variables and console as with no TPM
device, 1.1 s to 1.5 s sooner. (A TPM 2.0 would be used and measured into,
seconds slower; a 1.2 on the TIS device would be used through a driver of its
own, one handle more.)

    with TpmStandIn(work) as tpm:
        command += tpm.qemu_arguments()
        ...

The emulator ends when QEMU drops the connection, at the end of the with
block, when the object is dropped, and with the runner (processes.py).

Its state lives in the boot's work folder, but its control socket in a short
private folder of the system's temporary folder: a Unix socket's path holds
at most 107 bytes, and a work folder inside a deep build folder (the cached
store's is made in <build>/ovmf-vars) would pass that.
"""

import os
import shutil
import subprocess
import tempfile
import time

from Rig import processes
from Rig.transcript import RigError

DEVICE = "tpm-crb"
START_TIMEOUT = 10  # seconds for swtpm to open its control socket


def _qemu_option_value(text):
    """text as a value in a QEMU option list (a comma is written twice)."""
    return text.replace(",", ",,")


class TpmStandIn:
    """One boot's TPM emulator, its state in a fresh folder in work."""

    def __init__(self, work):
        self.work = work
        self.process = None
        self.control = None  # the control socket QEMU connects to
        self.socket_folder = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_exception):
        self.stop()

    def __del__(self):
        self.stop()

    def start(self):
        swtpm = shutil.which("swtpm")
        if swtpm is None:
            raise RigError("swtpm not found (Debian package swtpm)")
        state = tempfile.mkdtemp(prefix="tpm-", dir=self.work)
        self.socket_folder = tempfile.mkdtemp(prefix="tpm-")  # mode 0700: this user's alone
        control = os.path.join(self.socket_folder, "control")
        self.process = processes.start(
            [swtpm, "socket", "--tpmstate", f"dir={state}", "--ctrl", f"type=unixio,path={control}", "--terminate"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        )
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(control):
            if self.process.poll() is not None or time.monotonic() > deadline:
                said = self.stop()
                raise RigError(f"swtpm did not start (it said: {said or 'nothing'})")
            time.sleep(0.005)
        self.control = control

    def stop(self):
        """Kill the emulator if it still runs; returns what it said on stderr."""
        process, self.process = self.process, None
        folder, self.socket_folder = self.socket_folder, None
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)
        if process is None:
            return ""
        processes.kill(process)
        said = process.stderr.read().decode("utf-8", "replace").strip()
        process.stderr.close()
        return said

    def qemu_arguments(self):
        """QEMU's options for the CRB device backed by this emulator."""
        return [
            "-chardev", f"socket,id=tpm-control,path={_qemu_option_value(self.control)}",
            "-tpmdev", "emulator,id=tpm,chardev=tpm-control",
            "-device", f"{DEVICE},tpmdev=tpm",
        ]
