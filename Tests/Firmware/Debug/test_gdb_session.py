#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The debugging session end to end: gdb in batch mode on QEMU's stub stops in
Print9InterruptHandler when Borvik raises int 0x41, with the driver's symbols
placed at the address the shell loaded it.

It checks gdb's record of the session: the symbols went in at the load address
the console shows, the breakpoint hit in Print9InterruptHandler at its source
line, the handler got InterruptType 65, the counter read 1984 on entry and 1985
after stepping over the increment; then, when Vornak shows the counter, that
`bt` in UnicodeSPrint names its caller Print9ShowCounter and `finish` returns
from both (efi_gdb.py's unwinder); and the firmware ran on to power-off once gdb
continued (the shell transcript: Borvik's line, Vornak showing 1985, reset -s).

With --copy-to DIR it runs the same session from a copy of the checkout and of
the images in a new folder of DIR whose path has a space: the session must
not depend on where the checkout lies.

Two options stand in for what a loaded machine does now and then:

- --take-ports: another process takes each local TCP port that this process
  (the helper runs in it) binds a socket to, as soon as that socket closes. A
  port looked up as free and handed to QEMU later is gone by then; the session
  must not depend on one.
- --stop-again: a second breakpoint in UnicodeSPrint, past its last call
  (StopAgain.gdb), makes the first finish stop in UnicodeSPrint again, as a
  finish from a breakpoint may report that breakpoint again under load; the
  finishes must still return from both functions. gdb must have stopped there
  (Breakpoint 3).

Exit status: 0 all held, 1 something differed (gdb's output and the difference
are shown), 2 the rig could not run the session.
"""

import argparse
import contextlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

from debug_verdict import report
from Rig.Debug import gdb_text, ovmf_debug
from Rig.transcript import RigError, matches, read_expected, transcript_diff

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))

AT_BREAK = os.path.join(HERE, "AtBreakpoint.gdb")
EXPECTED = os.path.join(HERE, "GdbSession.expected")
STOP_AGAIN = os.path.join(HERE, "StopAgain.gdb")


class PortTaker:
    """Another process's part, played in this one: each local TCP port that a
    socket of this process was bound to is taken (bound and listened on) as
    soon as that socket closes, for as long as the with block lasts."""

    def __init__(self):
        self.taken = []
        self._bound = {}

    def __enter__(self):
        self._bind, self._close = socket.socket.bind, socket.socket.close
        taker = self

        def bind(sock, address):
            taker._bind(sock, address)
            if sock.family == socket.AF_INET and sock.type == socket.SOCK_STREAM:
                taker._bound[id(sock)] = sock.getsockname()

        def close(sock):
            address = taker._bound.pop(id(sock), None)
            taker._close(sock)
            if address is not None:
                thief = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                taker._bind(thief, address)
                thief.listen()
                taker.taken.append(thief)

        socket.socket.bind, socket.socket.close = bind, close
        return self

    def __exit__(self, *exception):
        socket.socket.bind, socket.socket.close = self._bind, self._close
        for thief in self.taken:
            thief.close()


def stop_again_commands(path):
    """AtBreakpoint.gdb with StopAgain.gdb's second breakpoint in UnicodeSPrint
    beside the one at its start, written to path."""
    with open(AT_BREAK, encoding="utf-8") as commands:
        text = commands.read()
    if "\nbreak UnicodeSPrint\n" not in text:
        raise RigError(f"{AT_BREAK} sets no breakpoint in UnicodeSPrint")
    text = text.replace("\nbreak UnicodeSPrint\n", f"\nbreak UnicodeSPrint\nsource {gdb_text.literal(STOP_AGAIN)}\n")
    with open(path, "w", encoding="utf-8") as commands:
        commands.write(text)


def check(gdb_output, transcript, powered_off, status, stop_again=False):
    """The faults found in one session's record; empty if it went as it must.
    stop_again: the record of a session with stop_again_commands."""
    faults = []

    def find(pattern, what):
        match = re.search(pattern, gdb_output, re.MULTILINE)
        if not match:
            faults.append(f"gdb's output shows no {what} (looked for /{pattern}/)")
        return match

    console = re.search(r"loaded at ([0-9A-Fa-f]+) - Success", "\n".join(transcript or []))
    placed = find(r"^Quellan\.efi: loaded at (0x[0-9a-f]+) \(from the console\), "
                  r"ImageBase (0x[0-9a-f]+), offset (-?0x[0-9a-f]+)$", "placement of the symbols")
    if console and placed:
        address, base, offset = (int(placed.group(i), 16) for i in (1, 2, 3))
        if address != int(console.group(1), 16) or offset != address - base:
            faults.append(f"symbols placed at {placed.group(1)} with offset {placed.group(3)}, "
                          f"but the shell loaded Quellan at {console.group(1)} (ImageBase {placed.group(2)})")
    find(r"^Breakpoint 1 at 0x[0-9a-f]+: file MdeModulePkg/Quellan/Quellan\.cpp, line \d+\.$",
         "breakpoint set in Quellan.cpp")
    stop = find(r"^Breakpoint 1, Print9InterruptHandler \(.*\) at MdeModulePkg/Quellan/Quellan\.cpp:(\d+)\n(.*)$",
                "stop at the breakpoint in Print9InterruptHandler")
    if stop:
        number = int(stop.group(1))
        with open(os.path.join(ovmf_debug.SOURCE_ROOT, "MdeModulePkg", "Quellan", "Quellan.cpp"),
                  encoding="utf-8") as source:
            line = source.read().splitlines()[number - 1]
        if stop.group(2) != f"{number}\t{line}":
            faults.append(f"at the stop gdb showed {stop.group(2)!r}, not source line {number} of "
                          f"Quellan.cpp: it does not find the sources in {ovmf_debug.SOURCE_ROOT}")
    for warning in re.findall(r"^warning: .*$", gdb_output, re.MULTILINE | re.IGNORECASE):
        faults.append(f"gdb warned: {warning}")
    find(r"^InterruptType = 65$", "InterruptType 65 on entry")
    find(r"^Counter on entry: 1984$", "counter 1984 on entry")
    find(r"^Counter after the increment: 1985$", "counter 1985 after the increment")
    # The frames: bt names the caller, finish returns to it, then to Vornak.
    find(r"^Breakpoint 2, UnicodeSPrint \(.*\) at Kit/Library/BasePrintLib/PrintLib\.cpp:\d+$",
         "stop in UnicodeSPrint")
    find(r"^#1  0x[0-9a-f]+ in Print9ShowCounter \(\) at MdeModulePkg/Quellan/Quellan\.cpp:\d+$",
         "Print9ShowCounter named as UnicodeSPrint's caller in bt")
    find(r"^Print9ShowCounter \(\) at MdeModulePkg/Quellan/Quellan\.cpp:\d+\n.*\nValue returned is \$1 = 6$",
         "finish from UnicodeSPrint back in Print9ShowCounter with its result (6 characters)")
    find(r"^0x[0-9a-f]+ in \?\? \(\)\nValue returned is \$2 = 0$", "finish from Print9ShowCounter into Vornak")
    if stop_again:
        find(r"^Breakpoint 3, (0x[0-9a-f]+ in )?UnicodeSPrint \(.*\) at Kit/Library/BasePrintLib/PrintLib\.cpp:\d+$",
             "stop of the first finish at the second breakpoint in UnicodeSPrint")
    find(r"^\[Inferior 1 \(process 1\) exited normally\]$", "end of the firmware after continue")
    if status != 0:
        faults.append(f"gdb ended with status {status}")
    if not powered_off:
        faults.append("the firmware did not reach reset -s and power off by itself")
    expected = read_expected(EXPECTED)
    if not matches(expected, transcript or []):
        faults.append("the shell transcript differs:\n"
                      + transcript_diff(expected, transcript or [], EXPECTED))
    return faults


def _build_directories(folder, names):
    """The build directories among names (copytree's ignore)."""
    return [name for name in names if os.path.isfile(os.path.join(folder, name, "CMakeCache.txt"))]


def run_from_copy(parent, args):
    """This test again, from a copy of the checkout (all but .git and build
    directories) and of the images (in build/images there), in a new folder
    of parent whose name has a space: a folder of this run's own, so that two
    runs of one build tree (two ctest runs at once) never share one."""
    os.makedirs(parent, exist_ok=True)
    directory = os.path.join(tempfile.mkdtemp(prefix="checkout with space ", dir=parent), "checkout")
    shutil.copytree(ovmf_debug.SOURCE_ROOT, directory, symlinks=True,
                    ignore=lambda folder, names: _build_directories(folder, names) + [".git"])
    images = os.path.join(directory, "build", "images")
    shutil.copytree(args.images, images)
    command = [sys.executable, os.path.join(directory, "Tests", "Firmware", "Debug", os.path.basename(__file__)),
               "--images", images, "--log", os.path.join(directory, "build", os.path.basename(args.log)),
               "--gdb", args.gdb, "--timeout", str(args.timeout)]
    if args.vars_cache:
        command += ["--vars-cache", args.vars_cache]
    # The copy's test imports the copy's rig and tools, not this checkout's.
    python_path = os.pathsep.join((directory, os.path.join(directory, "Kit")))
    status = subprocess.run(command, env=dict(os.environ, PYTHONPATH=python_path)).returncode
    if status == 0:  # a failed run's copy stays, to be looked at
        shutil.rmtree(os.path.dirname(directory), ignore_errors=True)
    return status


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", required=True, metavar="DIR", help="the shipped images; debug twins in DIR/debug")
    parser.add_argument("--log", required=True, metavar="FILE", help="serial log; gdb's output goes to FILE.gdb")
    parser.add_argument("--gdb", default="gdb")
    parser.add_argument("--timeout", type=float, default=120, help="hard limit for the boot, seconds")
    parser.add_argument("--vars-cache", metavar="DIR", help="the rig's cached variable store directory")
    parser.add_argument("--copy-to", metavar="DIR", help="run from a copy of the checkout in DIR (see above)")
    parser.add_argument("--take-ports", action="store_true", help="another process takes the ports looked up")
    parser.add_argument("--stop-again", action="store_true", help="the first finish stops in UnicodeSPrint again")
    parser.add_argument("--name", default="firmware.Debug.GdbSession", help="the test's name in its verdict")
    args = parser.parse_args(argv)
    if args.copy_to:
        return run_from_copy(os.path.abspath(args.copy_to), args)

    gdb_log = args.log + ".gdb"
    at_break = AT_BREAK
    try:
        if args.stop_again:
            at_break = args.log + ".at-break.gdb"
            stop_again_commands(at_break)
        taker = PortTaker()
        with open(gdb_log, "w", encoding="utf-8") as gdb_output, \
                taker if args.take_ports else contextlib.nullcontext():
            end = ovmf_debug.session(ovmf_debug.Session(
                args.images, os.path.join(args.images, "debug"), "Quellan", "Print9InterruptHandler",
                args.log, batch=True, at_break=at_break, gdb=args.gdb, gdb_output=gdb_output,
                timeout=args.timeout, vars_cache=args.vars_cache))
    except RigError as error:
        print(f"ERROR {args.name}: {error}", file=sys.stderr)
        return 2
    with open(gdb_log, encoding="utf-8", errors="replace") as recorded:
        output = recorded.read()
    if args.take_ports:
        output += f"(another process took {len(taker.taken)} local port(s) this process had bound)\n"
    faults = check(output, end.transcript, end.powered_off, end.gdb_status, args.stop_again)
    return report(args.name, faults, output, f"gdb's output ({gdb_log})", f"serial log: {args.log}")


if __name__ == "__main__":
    sys.exit(main())
