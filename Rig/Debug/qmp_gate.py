# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The debug helper's hold on the machine (ovmf_debug.py): QEMU's machine
protocol (QMP) to stop it and to learn the port its gdb stub listens on, and the
gate that watches the serial console, tells gdb that port, stops the machine
once the driver is loaded and opens the shell's `pause` once gdb has let it run
again."""

import json
import os
import re
import socket
import sys
import time

from Rig.transcript import RigError, console_lines

PAUSE_PROMPT = b"Enter 'q' to quit, any other key to continue:"
_LOADED = re.compile(rb"Image '[^']*' loaded at ([0-9A-Fa-f]+) - Success")
_TCP_PORT = re.compile(r"(?:^|:)tcp:[^,]*:(\d+)(?:,|$)")
# Once gdb is gone, how long QEMU has to quit by itself before it is killed.
QUIT_GRACE = 10  # seconds


class Qmp:
    """QEMU's machine protocol on a Unix socket: commands out, events in."""

    def __init__(self, path):
        self.path = path
        self.socket = None
        self.buffer = b""
        self.events = []

    def connect(self):
        """True once connected; False while QEMU has not opened the socket yet."""
        if self.socket is not None:
            return True
        if not os.path.exists(self.path):
            return False
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            connection.connect(self.path)
        except OSError:
            connection.close()
            return False
        connection.settimeout(10)
        self.socket = connection
        self._message()  # the greeting
        self.query("qmp_capabilities")
        return True

    def query(self, command):
        """Runs command and returns its result (the events on the way pile up)."""
        self.socket.settimeout(10)
        try:
            self.execute(command)
            while True:
                message = self._message()
                if "error" in message:
                    raise RigError(f"QEMU refused {command}: {message['error'].get('desc', message)}")
                if "return" in message:
                    return message["return"]
        finally:
            self.socket.setblocking(False)

    def execute(self, command):
        self.socket.sendall(json.dumps({"execute": command}).encode() + b"\r\n")

    def _message(self):
        while b"\n" not in self.buffer:
            data = self.socket.recv(65536)
            if not data:
                raise RigError("QEMU closed its QMP socket")
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        message = json.loads(line)
        if "event" in message:
            self.events.append(message["event"])
        return message

    def poll(self):
        """Reads what QEMU sent so far; its events pile up in self.events."""
        try:
            while True:
                data = self.socket.recv(65536)
                if not data:
                    return
                self.buffer += data
        except BlockingIOError:
            pass
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            message = json.loads(line)
            if "event" in message:
                self.events.append(message["event"])

    def close(self):
        if self.socket is not None:
            self.socket.close()


def tcp_port(chardevs, label):
    """The TCP port of QEMU's character device label, from query-chardev's
    result (its filename reads e.g. "disconnected:tcp:127.0.0.1:40835,server=on")."""
    for chardev in chardevs:
        if chardev.get("label") == label:
            match = _TCP_PORT.search(chardev.get("filename", ""))
            if match:
                return int(match.group(1))
            raise RigError(f"QEMU's {label} device is no TCP socket: {chardev.get('filename')}")
    raise RigError(f"QEMU has no {label} device")


class Gate:
    """Watches the serial console: once QMP answers, writes the gdb stub's port
    to port_file for gdb (efi-connect); stops the machine once the driver is
    loaded, opens the shell's `pause` once the machine has run again after
    that."""

    def __init__(self, qmp, gdb, echo, port_file):
        self.qmp = qmp
        self.gdb = gdb
        self.echo = echo
        self.port_file = port_file
        self.port = None
        self.quit_by = None  # when QEMU, told to quit, is killed instead (time.monotonic())
        self.state = "loading"
        self.stop_sent_at = None  # index into qmp.events
        self.load_address = None
        self.echoed = 0

    def __call__(self, raw, send):
        if self.gdb.poll() is not None:
            return self._end()
        if not self.qmp.connect():
            return False
        if self.port is None:
            self._tell_port()
        self.qmp.poll()
        if self.echo:
            self._echo(raw)
        if self.state == "loading":
            match = _LOADED.search(raw)
            if match:
                self.load_address = int(match.group(1), 16)
                self.loaded_end = match.end()
                self.stop_sent_at = len(self.qmp.events)
                self.qmp.execute("stop")
                self.state = "stopped"
        elif self.state == "stopped" and self._resumed() and PAUSE_PROMPT in raw[self.loaded_end:]:
            send(b" ")
            self.state = "running"
        return False

    def _end(self):
        """gdb is gone: nobody debugs this machine any more. QEMU is told to
        quit rather than ended at once: gdb also ends when the firmware powers
        off, and then the console's last lines may still wait to be read (the
        boot reads them to the end of QEMU's output). True (kill QEMU) if QMP
        cannot tell it, or once it has had QUIT_GRACE seconds."""
        if self.quit_by is None:
            if self.qmp.socket is None:
                return True
            try:
                self.qmp.execute("quit")
            except OSError:
                pass  # QEMU has closed its side: it is ending by itself
            self.quit_by = time.monotonic() + QUIT_GRACE
        return time.monotonic() >= self.quit_by

    def _tell_port(self):
        """QEMU bound its gdb stub to a port of the system's choosing (port 0),
        so no other process can take it before; gdb reads it from port_file,
        which appears whole (a rename)."""
        self.port = tcp_port(self.qmp.query("query-chardev"), "gdb")
        written = self.port_file + ".new"
        with open(written, "w", encoding="ascii") as port_file:
            port_file.write(f"{self.port}\n")
        os.replace(written, self.port_file)

    def _resumed(self):
        """True once the machine ran again after the stop this gate asked for."""
        events = self.qmp.events[self.stop_sent_at:]
        return "STOP" in events and "RESUME" in events[events.index("STOP"):]

    def _echo(self, raw):
        lines = console_lines(raw.decode("utf-8", "replace"))[:-1]
        start = next((i for i, line in enumerate(lines) if line.startswith("Shell> ")), None)
        if start is None:
            return
        for line in lines[max(start, self.echoed):]:
            print(f"console| {line}", file=sys.stderr, flush=True)
        self.echoed = len(lines)
