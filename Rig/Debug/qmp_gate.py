# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The debug helper's hold on the machine (ovmf_debug.py): QEMU's machine
protocol (QMP) to stop it, and the gate that watches the serial console, stops
the machine once the driver is loaded and opens the shell's `pause` once gdb
has let it run again."""

import json
import os
import re
import socket
import sys

from Rig.transcript import RigError, console_lines

PAUSE_PROMPT = b"Enter 'q' to quit, any other key to continue:"
_LOADED = re.compile(rb"Image '[^']*' loaded at ([0-9A-Fa-f]+) - Success")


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
        self.execute("qmp_capabilities")
        while "return" not in self._message():
            pass
        self.socket.setblocking(False)
        return True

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


class Gate:
    """Watches the serial console: stops the machine once the driver is loaded,
    opens the shell's `pause` once the machine has run again after that."""

    def __init__(self, qmp, gdb, echo):
        self.qmp = qmp
        self.gdb = gdb
        self.echo = echo
        self.state = "loading"
        self.stop_sent_at = None  # index into qmp.events
        self.load_address = None
        self.echoed = 0

    def __call__(self, raw, send):
        if self.gdb.poll() is not None:
            return True  # gdb is gone: nobody debugs this machine any more
        if not self.qmp.connect():
            return False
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
