# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The runners' interactive run (runner.interactive, behind scripts/demo
--shell) on a pseudo-terminal, with a stand-in for QEMU that puts the terminal
in raw mode, as QEMU's console does, and never restores it. However the run
ends (the stand-in's own end, SIGTERM, SIGHUP, Ctrl-C, an error in the rig),
the terminal's settings afterwards are the ones it had before, and the stand-in
is gone. No boot."""

import os
import re
import select
import signal
import subprocess
import sys
import termios
import time
import unittest


# QEMU's stand-in: raw mode on its terminal (stdin), then its pid; it ends by
# itself with "end", else it waits to be killed.
STAND_IN = """
import os, sys, time, tty
tty.setraw(0)
os.write(1, b"raw %d\\n" % os.getpid())
if sys.argv[1] != "end":
    time.sleep(60)
"""

# The runner's side: its main step as a runner runs it (run_rig), the
# interactive run of the stand-in. SIGUSR1 stands for an error in the rig
# while QEMU runs.
RUNNER = """
import signal, sys, tempfile
from Rig import runner
from Rig.transcript import RigError

def fail(_signum, _frame):
    raise RigError("the rig failed")

signal.signal(signal.SIGINT, signal.default_int_handler)
signal.signal(signal.SIGUSR1, fail)
work = tempfile.mkdtemp()
command = [sys.executable, "-c", sys.argv[1], sys.argv[2]]
sys.exit(runner.run_rig("T", lambda: runner.interactive(command, work, "banner")))
"""

# How each run ends: the signal sent to the runner once the terminal is raw
# (None: the stand-in ends by itself), and the runner's exit status.
ENDINGS = [
    ("end", None, 0),
    ("SIGTERM", signal.SIGTERM, 128 + signal.SIGTERM),
    ("SIGHUP", signal.SIGHUP, 128 + signal.SIGHUP),
    ("Ctrl-C", signal.SIGINT, 130),
    ("error", signal.SIGUSR1, 2),
]
LIMIT = 20  # seconds for each step of a run


def stand_in_pid(fd, deadline):
    """The stand-in's pid, once it says that the terminal is raw."""
    seen = b""
    while not (said := re.search(rb"raw ([0-9]+)\n", seen)):
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError(f"the stand-in never made the terminal raw; it showed {seen!r}")
        seen += os.read(fd, 4096)
    return int(said.group(1))


class TerminalRestored(unittest.TestCase):
    def test_every_way_out_restores_the_terminal(self):
        for name, signum, status in ENDINGS:
            with self.subTest(ending=name):
                master, slave = os.openpty()
                try:
                    self.check_one_run(master, slave, name, signum, status)
                finally:
                    os.close(master)
                    os.close(slave)

    def check_one_run(self, master, slave, mode, signum, status):
        before = termios.tcgetattr(slave)
        run = subprocess.Popen([sys.executable, "-c", RUNNER, STAND_IN, mode],
                               stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        try:
            stand_in = stand_in_pid(master, time.monotonic() + LIMIT)
            if signum is not None:
                self.assertNotEqual(termios.tcgetattr(slave), before, "the stand-in did not make the terminal raw")
                run.send_signal(signum)
            self.assertEqual(run.wait(timeout=LIMIT), status)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        after = termios.tcgetattr(slave)
        self.assertEqual(after, before, "the terminal's settings differ after the run")
        with self.assertRaises(ProcessLookupError, msg="the stand-in for QEMU outlived the run"):
            os.kill(stand_in, 0)


if __name__ == "__main__":
    unittest.main()
