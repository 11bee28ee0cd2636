# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The rig's child processes: the emulators and the TPM stand-in.

Each is started in a process group of its own that dies with the runner, even
when the runner itself is killed by SIGKILL, and is ended with the whole group,
so nothing it started outlives the run.
"""

import ctypes
import os
import signal
import subprocess


def die_with_parent():
    """In the child before exec: its own process group, and SIGKILL when the
    runner dies, even by SIGKILL, so no emulator outlives its test."""
    os.setsid()
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def start(command, **options):
    """subprocess.Popen(command, **options) in a process group of its own that
    dies with the runner (die_with_parent)."""
    return subprocess.Popen(command, preexec_fn=die_with_parent, **options)


def kill(process):
    """End a process that start() started, with its whole group, and reap it."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()
