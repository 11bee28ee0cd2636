#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Debug a driver at source level on OVMF: QEMU's gdb stub, gdb, the driver's symbols.

The session goes like this:

1. The images Quellan, Vornak and Borvik go on FS0: with a startup.nsh that loads
   the driver, waits at `pause`, then runs Borvik.efi and Vornak.efi and powers off:

       FS0:  /  load Quellan.efi  /  pause  /  Borvik.efi  /  Vornak.efi  /  reset -s

2. QEMU starts halted (-S) with its gdb stub on a local port of the system's
   choosing (-gdb tcp:127.0.0.1:0: QEMU holds the port from its bind on, so no
   other process can take it, as it could a free port looked up before) and a
   QMP control socket in a private folder. The helper asks QEMU for the port
   over QMP and writes it beside the socket; gdb (efi-connect) waits for it,
   connects and lets the firmware run.
3. This helper reads the serial console. When the shell prints
   "Image 'FS0:\\Quellan.efi' loaded at <address> - Success" it stops the machine
   through QMP; gdb's `continue` returns.
4. gdb runs `efi-add-image` (efi_gdb.py): the debug twin's symbols go in at the
   load address (add-symbol-file -o load address - ImageBase); it sets the
   breakpoint and continues.
5. Once the machine runs again (QMP reports RESUME) and the shell waits at
   `pause`, the helper presses a key: Borvik runs, raises int 0x41, and the
   breakpoint in Print9InterruptHandler stops the machine.

The `pause` is the gate: Borvik cannot run before the breakpoint is set,
however slowly the host answers.

Interactively (default) gdb runs on this terminal and you get its prompt at the
breakpoint; the shell session is echoed on stderr as "console| " lines. With
--batch gdb runs the session without a terminal, then the commands of
--at-break, and exits when QEMU powers off.

scripts/debug runs it as

    ovmf_debug.py --images DIR [--log FILE] [--vars-cache DIR] -- [scripts/debug's options]

The options after "--" are the person's, and a usage error names them as
scripts/debug's; the ones before are the build's (where the images are).
scripts/debug first runs it with --usage-only, so that a usage error comes
before the build. Exit status: 0 the session ended well (in batch mode: the
firmware powered off and gdb ended cleanly; interactively: gdb's own status), 1
it did not, or the time limit killed QEMU, 2 a usage error or a session that
cannot start (no such image or breakpoint, an application instead of a driver).
"""

import argparse
import collections
import ctypes
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass

from Rig.ovmf_machine import Machine, boot, stage, transcript_of
from Rig.ovmf_store import variable_store
from Rig.Debug import gdb_text
from Rig.Debug.qmp_gate import Gate, Qmp
from Rig.runner import terminate_on_signal
from Rig.transcript import RigError
from Tools import pe_image

HERE = os.path.dirname(os.path.abspath(__file__))

GDB_COMMANDS = os.path.join(HERE, "efi_gdb.py")
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
# gdb's Python imports the rig from the root and the kit's tools from Kit/.
PYTHON_PATH = os.pathsep.join((SOURCE_ROOT, os.path.join(SOURCE_ROOT, "Kit")))


# PE subsystems the shell's `load` leaves resident (boot-service and runtime
# drivers); an application runs once and is gone before anything could stop in it.
_DRIVER_SUBSYSTEMS = {11: "boot-service driver", 12: "runtime driver"}
_SUBSYSTEM_NAMES = {10: "application", **_DRIVER_SUBSYSTEMS}
DEFAULT_TIMEOUT = 1800  # seconds: an interactive session is stopped after half an hour
# The file name goes into startup.nsh (`load NAME`) and comes back in the
# shell's "Image 'FS0:\NAME' loaded at" line; these characters pass both as they are.
_PLAIN_FILE_NAME = re.compile(r"[A-Za-z0-9_.+-]+\Z")


def subsystem_of(path):
    """The Subsystem field of an x86-64 PE32+ image's optional header."""
    try:
        return pe_image.from_file(path, machine=pe_image.MACHINES["x64"]).subsystem
    except pe_image.PeError as error:
        raise RigError(str(error))


def check_driver(image):
    """Refuses an image that the shell would not keep loaded."""
    subsystem = subsystem_of(image)
    if subsystem not in _DRIVER_SUBSYSTEMS:
        kind = _SUBSYSTEM_NAMES.get(subsystem, f"subsystem {subsystem}")
        raise RigError(
            f"{os.path.basename(image)} is an EFI {kind}, not a driver: `load` would run it once "
            "and nothing would stay resident to stop in; give a driver's name (e.g. Quellan)")


def check_breakpoint(gdb, debug_image, location):
    """Refuses a breakpoint location that gdb cannot find in the debug twin, before
    anything boots (gdb would otherwise make it pending and never stop)."""
    result = subprocess.run([gdb, "-q", "-batch", "-nx", "-ex", f"break {location}", debug_image],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    output = result.stderr + result.stdout
    if not re.search(r"^Breakpoint 1 at ", output, re.MULTILINE):
        found = output.strip().splitlines()
        raise RigError(
            f"no {location} in {debug_image}: {found[0] if found else 'gdb found nothing'}")


def image_files(image, images, debug_images):
    """(the image the shell loads, its debug twin) for --image: a name of one of
    the build's images (Quellan, or Quellan.efi) in images and debug_images, or a
    path (anything with a slash) to an image whose debug twin lies beside it in
    debug/, as the build lays them out."""
    if "/" in image:
        shipped = os.path.abspath(image)
        debug_image = os.path.join(os.path.dirname(shipped), "debug", os.path.basename(shipped))
    else:
        name = image[:-len(".efi")] if image.lower().endswith(".efi") else image
        shipped = os.path.join(images, f"{name}.efi")
        debug_image = os.path.join(debug_images, f"{name}.efi")
    if not _PLAIN_FILE_NAME.match(os.path.basename(shipped)):
        raise RigError(f"{os.path.basename(shipped)!r}: the shell loads it by its file name, which "
                       "may hold only letters, digits and _ . + -; rename the image")
    if not os.path.isfile(shipped):
        raise RigError(f"image not found: {shipped}")
    if not os.path.isfile(debug_image):
        raise RigError(f"no debug twin of {shipped}: expected {debug_image}")
    return shipped, debug_image


def script_for(file_name):
    """The startup.nsh of the session (the runner's FS0: and reset -s included)."""
    return ["FS0:", f"load {file_name}", "pause", "Borvik.efi", "Vornak.efi", "reset -s"]


def control_folder():
    """A fresh private folder (mode 0700) in /tmp for the QMP socket and the
    file that tells gdb the stub's port: a Unix socket's path holds at most 107
    bytes, and TMPDIR, where the work folder lies, may be deep."""
    return tempfile.mkdtemp(prefix="debug-", dir="/tmp")


def gdb_script(path, port_file, plan, driver_image, debug_image):
    """Writes the gdb commands of the session plan (a Session) to path. The
    paths in them may hold spaces: gdb_text writes each as its command reads
    it."""
    try:
        lines = _gdb_commands(port_file, plan, driver_image, debug_image)
    except ValueError as error:
        raise RigError(str(error))
    with open(path, "w", encoding="utf-8") as script:
        script.write("".join(line + "\n" for line in lines))


def _gdb_commands(port_file, plan, driver_image, debug_image):
    lines = [
        "set pagination off",
        "set confirm off",
        "set height 0",
        # The debug information names each source relative to the compilation
        # directory "build" (the -ffile-prefix-map and -fdebug-compilation-dir
        # options of the build): build/MdeModulePkg/Quellan/Quellan.cpp lies at
        # the source root. (`directory` would take a list, split at spaces and
        # colons.)
        f"set substitute-path build {gdb_text.quoted(SOURCE_ROOT)}",
        f"source {gdb_text.literal(GDB_COMMANDS)}",
        f"set efi-console-log {gdb_text.literal(plan.log_path)}",
        # An executable for gdb to name the target by (else `target remote` warns
        # that none was given); the symbols come with efi-add-image.
        f"exec-file {gdb_text.quoted(driver_image)}",
        # gdb starts before QEMU; efi-connect waits for the port QEMU bound.
        f"efi-connect {gdb_text.quoted(port_file)}",
        "echo debug: the firmware runs until the shell has loaded the driver\\n",
        "continue",
        f"efi-add-image {gdb_text.quoted(debug_image)}",
        f"break {plan.breakpoint}",
        "echo debug: breakpoint set; the shell goes on with Borvik.efi\\n",
        "continue",
    ]
    if plan.at_break:
        lines.append(f"source {gdb_text.literal(os.path.abspath(plan.at_break))}")
    return lines


def _gdb_child():
    """gdb dies with the helper; it stays in the terminal's process group so
    Ctrl-C reaches it."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class SessionEnd(collections.namedtuple("SessionEnd", "transcript powered_off timed_out gdb_status")):
    """How a session ended: the shell transcript (lines, or None), whether QEMU
    powered off by itself, whether the time limit killed it, and gdb's exit status
    (None if gdb did not end)."""


@dataclass
class Session:
    """One debugging session: the shipped images and their debug twins, the
    driver (a name or a path: image_files) and where gdb stops in it, the
    serial log, batch (gdb without a terminal) and the gdb commands to run at
    the breakpoint, the gdb to run and where its output goes (None: this
    terminal), QEMU's time limit, seconds, and the rig's cached variable store
    directory (ovmf_store.variable_store)."""
    images: str
    debug_images: str
    driver: str
    breakpoint: str
    log_path: str
    batch: bool = False
    at_break: str = None
    gdb: str = "gdb"
    gdb_output: object = None
    timeout: float = DEFAULT_TIMEOUT
    vars_cache: str = None


def session(plan):
    """Run the debugging session plan (a Session), QEMU stopped after its time
    limit. Returns its SessionEnd."""
    if not 0 < plan.timeout < math.inf:
        raise RigError(f"the time limit must be a positive number of seconds, not {plan.timeout}")
    gdb, batch = plan.gdb, plan.batch
    driver_image, debug_image = image_files(plan.driver, plan.images, plan.debug_images)
    shipped = [driver_image] + [os.path.join(plan.images, f"{name}.efi") for name in ("Vornak", "Borvik")]
    for image in shipped:
        if not os.path.isfile(image):
            raise RigError(f"image not found: {image}")
    if shutil.which(gdb) is None:
        raise RigError(f"{gdb} not found (Debian package gdb)")
    check_driver(shipped[0])
    check_breakpoint(gdb, debug_image, plan.breakpoint)

    work = tempfile.mkdtemp(prefix="ovmf-debug-")
    control = control_folder()
    port_file = os.path.join(control, "gdb-port")
    gdb_process = None
    qmp = Qmp(os.path.join(control, "qmp"))
    try:
        esp = stage(work, shipped, script_for(os.path.basename(driver_image)))
        variables = variable_store(work, plan.vars_cache)
        commands = os.path.join(work, "session.gdb")
        gdb_script(commands, port_file, plan, driver_image, debug_image)
        gdb_command = [gdb, "-q", "-nx", "-x", commands]
        if batch:
            gdb_command[1:1] = ["-batch"]
        gdb_process = subprocess.Popen(
            gdb_command, stdin=subprocess.DEVNULL if batch else None,
            stdout=plan.gdb_output, stderr=subprocess.STDOUT if plan.gdb_output else None,
            preexec_fn=_gdb_child, env=dict(os.environ, PYTHONPATH=PYTHON_PATH, PYTHONDONTWRITEBYTECODE="1"),
        )
        gate = Gate(qmp, gdb_process, echo=not batch, port_file=port_file)
        machine = Machine(work, esp, variables, qemu_args=("-gdb", "tcp:127.0.0.1:0", "-S",
                                                           "-qmp", f"unix:{qmp.path},server=on,wait=off"))
        # In the terminal Ctrl-C belongs to gdb for as long as gdb runs, also
        # after QEMU has ended; QEMU has a session of its own.
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN) if not batch else None
        try:
            try:
                raw, timed_out, messages = boot(machine, plan.timeout, plan.log_path, watch=gate)
            finally:
                # QEMU has ended: a gdb still waiting for the port (efi-connect)
                # gives up when the folder is gone.
                shutil.rmtree(control, ignore_errors=True)
            if timed_out:
                print(f"debug: QEMU did not power off within {plan.timeout:g} s and was killed", file=sys.stderr)
            elif messages:
                print(f"debug: QEMU said: {messages}", file=sys.stderr)
            # QEMU is gone: gdb sees the connection close; in the terminal it
            # stays until you leave it.
            try:
                status = gdb_process.wait(timeout=30 if batch else None)
            except subprocess.TimeoutExpired:
                status = None
        finally:
            if previous is not None:
                signal.signal(signal.SIGINT, previous)
        transcript = transcript_of(raw, False)
        powered_off = not timed_out and b"reset -s" in raw
        return SessionEnd(transcript, powered_off, timed_out, status)
    finally:
        qmp.close()
        if gdb_process is not None and gdb_process.poll() is None:
            gdb_process.kill()
            gdb_process.wait()
        shutil.rmtree(control, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


def _positive_seconds(text):
    try:
        seconds = float(text)
    except ValueError:
        seconds = math.nan
    if not 0 < seconds < math.inf:
        raise argparse.ArgumentTypeError(
            f"{text!r} is no positive number of seconds (every session has a time limit)")
    return seconds


def _existing_file(text):
    if not os.path.exists(text):
        raise argparse.ArgumentTypeError(f"no such file: {text!r}")
    if not os.path.isfile(text):
        raise argparse.ArgumentTypeError(f"not a file: {text!r}")
    return os.path.abspath(text)


def session_options():
    """The parser of scripts/debug's options; its usage errors are scripts/debug's."""
    parser = argparse.ArgumentParser(prog="scripts/debug", add_help=False, allow_abbrev=False)
    parser.add_argument("--image", default="Quellan", metavar="NAME|FILE",
                        help="the driver the shell loads and whose symbols gdb gets: a name of the "
                             "build's images (default Quellan) or a path to one, its twin in debug/ beside it")
    parser.add_argument("--break", dest="breakpoint", default="Print9InterruptHandler", metavar="LOCATION",
                        help="where gdb stops (default Print9InterruptHandler)")
    parser.add_argument("--timeout", type=_positive_seconds, default=DEFAULT_TIMEOUT, metavar="SECONDS",
                        help=f"QEMU is stopped after this long, seconds (default {DEFAULT_TIMEOUT})")
    parser.add_argument("--batch", action="store_true", help="gdb without a terminal; exits when QEMU does")
    parser.add_argument("--at-break", type=_existing_file, metavar="FILE",
                        help="gdb commands to run once the breakpoint hits")
    return parser


def helper_options():
    """The parser of what scripts/debug tells the helper about the build."""
    parser = argparse.ArgumentParser(
        prog="ovmf_debug.py", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        usage="%(prog)s [--images DIR] [--debug-images DIR] [--log FILE] [--gdb GDB] [--vars-cache DIR] "
              "[--usage-only] -- [scripts/debug's options]")
    parser.add_argument("--images", metavar="DIR", help="the shipped images (<build>/images)")
    parser.add_argument("--debug-images", metavar="DIR", help="their debug twins (default DIR/debug)")
    parser.add_argument("--log", metavar="FILE", help="where to keep the serial console log")
    parser.add_argument("--gdb", default="gdb", help="the gdb to run")
    parser.add_argument("--vars-cache", metavar="DIR",
                        help="boot from a copy of the variable store cached in DIR (see ovmf_store.py)")
    parser.add_argument("--usage-only", action="store_true",
                        help="only check scripts/debug's options (exit status 0 or 2)")
    return parser


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    helper = helper_options()
    if "--" not in argv:
        helper.error("scripts/debug's options go after --")
    internal = helper.parse_args(argv[:argv.index("--")])
    args = session_options().parse_args(argv[argv.index("--") + 1:])
    if internal.usage_only:
        return 0
    if internal.images is None:
        helper.error("a session needs --images DIR")

    signal.signal(signal.SIGTERM, terminate_on_signal)
    signal.signal(signal.SIGHUP, terminate_on_signal)
    log_path = internal.log or os.path.join(tempfile.gettempdir(), f"ovmf-debug-{os.getpid()}.serial.log")
    print(f"debug: serial console log: {log_path}", file=sys.stderr)
    try:
        end = session(Session(
            internal.images, internal.debug_images or os.path.join(internal.images, "debug"), args.image,
            args.breakpoint, log_path, args.batch, args.at_break, internal.gdb, timeout=args.timeout,
            vars_cache=internal.vars_cache))
    except RigError as error:
        print(f"debug: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("debug: interrupted", file=sys.stderr)
        return 130
    if not args.batch:
        if end.timed_out:
            return 1
        return end.gdb_status if end.gdb_status is not None else 1  # leaving gdb early is yours to choose
    print("debug: shell transcript:", file=sys.stderr)
    print("\n".join(end.transcript or []), file=sys.stderr)
    return 0 if end.powered_off and end.gdb_status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
