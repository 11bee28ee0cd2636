#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The session on a terminal (a pseudo-terminal here), ended by its time limit.

The helper runs as scripts/debug runs it, without --batch, with a time limit
of 1 s and --at-break commands that keep the machine stopped at the breakpoint
until QEMU is gone: the firmware never powers off, so the time limit ends the
session wherever it is by then (here as a rule before the breakpoint: the
limit is what the test waits for, so it is short; should the breakpoint come
first, the machine waits there for the limit). Then, at gdb's prompt, Ctrl-C
is typed on the terminal (SIGINT to the terminal's foreground process group,
the helper's and gdb's).

It checks that the helper says QEMU was killed, that Ctrl-C reaches gdb alone
(gdb still answers afterwards, and no Python traceback shows), and that the
helper exits 1 once gdb is left: a session the time limit ended did not end
well, on a terminal too.

    test_debug_terminal.py --images DIR [--vars-cache DIR] [--log FILE]
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

from debug_verdict import report

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
HELPER = os.path.join(ROOT, "Rig", "Debug", "ovmf_debug.py")
TIME_LIMIT = 1
# Polls the stopped machine until the connection to QEMU's stub closes.
HOLD = """python
import time
while True:
    try:
        gdb.selected_inferior().read_memory(int(gdb.parse_and_eval("$pc")), 1)
    except gdb.error as error:
        print(f"hold: {error}")
        break
    time.sleep(0.2)
end
"""
WAIT = 120  # seconds for each thing to appear on the terminal; the boot's limit is TIME_LIMIT


class Terminal:
    """The helper on a pseudo-terminal that is its controlling terminal."""

    def __init__(self, command):
        self.master, slave = pty.openpty()
        self.process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                                        start_new_session=True, preexec_fn=self._take_terminal)
        os.close(slave)
        self.output = b""

    @staticmethod
    def _take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    def type(self, keys):
        os.write(self.master, keys)

    def read_until(self, text):
        """True once text has appeared; False at the end of the output or after WAIT s."""
        deadline = time.monotonic() + WAIT
        while text not in self.output:
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(left):
                return False
        return True

    def read_to_end(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and self._read(deadline - time.monotonic()):
            pass

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # EIO: every process on the terminal has closed it
            return False
        self.output += chunk
        return bool(chunk)

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 9)
        self.process.wait()
        os.close(self.master)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", required=True, metavar="DIR")
    parser.add_argument("--vars-cache", metavar="DIR")
    parser.add_argument("--log", metavar="FILE", help="the serial log (default: in a scratch directory)")
    args = parser.parse_args(argv)

    scratch = tempfile.mkdtemp(prefix="debug terminal ")
    hold = os.path.join(scratch, "hold at break.gdb")
    with open(hold, "w", encoding="utf-8") as commands:
        commands.write(HOLD)
    command = [sys.executable, HELPER, "--images", args.images,
               "--log", args.log or os.path.join(scratch, "serial.log")]
    if args.vars_cache:
        command += ["--vars-cache", args.vars_cache]
    command += ["--", "--timeout", str(TIME_LIMIT), "--at-break", hold]
    terminal = Terminal(command)
    faults = []
    try:
        if not terminal.read_until(f"QEMU did not power off within {TIME_LIMIT} s and was killed".encode()):
            faults.append(f"the helper did not say that the time limit of {TIME_LIMIT} s killed QEMU")
        else:
            terminal.type(b"print 6 * 7\n")
            if not terminal.read_until(b"= 42"):
                faults.append("gdb did not answer at its prompt after QEMU was killed")
            terminal.type(b"\x03")  # Ctrl-C
            if not terminal.read_until(b"Quit"):
                faults.append("gdb did not take Ctrl-C at its prompt")
            terminal.type(b"print 7 * 8\n")
            if not terminal.read_until(b"= 56"):
                faults.append("gdb did not answer after Ctrl-C")
        terminal.type(b"quit\n")
        terminal.read_to_end()
        try:
            status = terminal.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            status = None
    finally:
        terminal.close()
        shutil.rmtree(scratch, ignore_errors=True)
    output = terminal.output.decode("utf-8", "replace")
    if "Traceback" in output:
        faults.append("a Python traceback showed")
    if status != 1:
        faults.append(f"the helper exited with status {status}, not 1")
    return report("firmware.Debug.OnTerminal", faults, output, "the terminal")


if __name__ == "__main__":
    sys.exit(main())
