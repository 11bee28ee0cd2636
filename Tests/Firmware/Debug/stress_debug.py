#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The debugging session under load: many sessions, several at a time, beside
a load generator.

Each session is test_gdb_session.py's (gdb in batch mode stops in
Print9InterruptHandler, steps, finishes, and the firmware powers off), with
all of that test's checks; --jobs of them run at once while --load processes
keep the processors busy, so that gdb, QEMU and the helper answer late and in
every order. A race in the session (a port taken before QEMU binds it, a step
or finish that stops where it started) shows up here as a failed session,
once in a few hundred.

    stress_debug.py --images DIR --work DIR [--vars-cache DIR]
                    [--sessions 500] [--jobs 8] [--load N] [--timeout 120]

It prints a line every 50 sessions and at the end how many ran and how many
failed; each failed session's output and logs stay in --work
(session-NNNN.*), a passed session's are removed. Exit status: 0 every session
passed, 1 some did not.
"""

import argparse
import concurrent.futures
import ctypes
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SESSION_TEST = os.path.join(HERE, "test_gdb_session.py")
# Each load process spins on arithmetic and churns a few MiB of memory, so that
# it takes processor time and cache from the sessions.
LOAD = """
churn = bytearray(4 << 20)
n = 0
while True:
    n = (n * 1103515245 + 12345) & 0xFFFFFFFF
    churn[n % len(churn)] = n & 0xFF
"""


def _die_with_parent():
    """The child is killed when the stress run ends, however it ends."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class LoadGenerator:
    """count busy processes for as long as the with block lasts."""

    def __init__(self, count):
        self.count = count
        self.processes = []

    def __enter__(self):
        for _ in range(self.count):
            self.processes.append(subprocess.Popen(
                [sys.executable, "-c", LOAD], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                preexec_fn=_die_with_parent))
        return self

    def __exit__(self, *exception):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
        for process in self.processes:
            process.wait()


def run_session(number, args):
    """One session; returns (number, None) if it passed, else (number, its output)."""
    stem = os.path.join(args.work, f"session-{number:04d}")
    command = [sys.executable, SESSION_TEST, "--images", args.images, "--log", f"{stem}.serial.log",
               "--timeout", str(args.timeout), "--name", f"firmware.Debug.Stress session {number}"]
    if args.vars_cache:
        command += ["--vars-cache", args.vars_cache]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            errors="replace", preexec_fn=_die_with_parent)
    if result.returncode == 0:
        for suffix in (".serial.log", ".serial.log.gdb"):
            try:
                os.remove(stem + suffix)
            except FileNotFoundError:
                pass
        return number, None
    output = f"status {result.returncode}\n{result.stderr}{result.stdout}"
    with open(f"{stem}.fail", "w", encoding="utf-8") as failure:
        failure.write(output)
    return number, output


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", required=True, metavar="DIR", help="the shipped images; debug twins in DIR/debug")
    parser.add_argument("--work", required=True, metavar="DIR", help="where the failed sessions' records stay")
    parser.add_argument("--vars-cache", metavar="DIR", help="the rig's cached variable store directory")
    parser.add_argument("--sessions", type=int, default=500, help="how many sessions (default 500)")
    parser.add_argument("--jobs", type=int, default=8, help="how many at a time (default 8)")
    parser.add_argument("--load", type=int, default=os.cpu_count() or 1,
                        help="how many busy processes beside them (default: one per processor)")
    parser.add_argument("--timeout", type=float, default=120, help="each session's limit for its boot, seconds")
    args = parser.parse_args(argv)
    if args.sessions < 1 or args.jobs < 1 or args.load < 0:
        parser.error("--sessions and --jobs must be at least 1, --load at least 0")
    os.makedirs(args.work, exist_ok=True)
    for name in os.listdir(args.work):
        if name.startswith("session-"):
            os.remove(os.path.join(args.work, name))

    print(f"firmware.Debug.Stress: {args.sessions} sessions, {args.jobs} at a time, "
          f"{args.load} load processes beside them", flush=True)
    started = time.monotonic()
    failed = []
    done = 0
    with LoadGenerator(args.load), concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for number, output in pool.map(lambda n: run_session(n, args), range(1, args.sessions + 1)):
            done += 1
            if output is not None:
                failed.append(number)
                print(f"session {number} FAILED ({os.path.join(args.work, f'session-{number:04d}')}.*):", flush=True)
                print("  " + "\n  ".join(output.splitlines()[:12]), flush=True)
            if done % 50 == 0:
                print(f"{done} sessions done, {len(failed)} failed", flush=True)
    elapsed = time.monotonic() - started
    print(f"firmware.Debug.Stress: {args.sessions} sessions, {len(failed)} failed"
          + (f" ({', '.join(map(str, failed))})" if failed else "")
          + f", in {elapsed:.0f} s", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
