#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The debug helper's gate (Rig/Debug/qmp_gate.py) on stand-ins for gdb and
QMP, with no QEMU: the port of the gdb stub read from QEMU's answer to
query-chardev and handed to gdb in a file, and the end of a boot once gdb is
gone, which must let the console's last lines be read."""

import os
import shutil
import tempfile
import unittest

from Rig.Debug import qmp_gate
from Rig.transcript import RigError

CHARDEVS = [
    {"frontend-open": True, "filename": "gdb", "label": "#chr025"},
    {"frontend-open": True, "filename": "disconnected:tcp:127.0.0.1:40835,server=on", "label": "gdb"},
    {"frontend-open": True, "filename": "unix:/tmp/debug-x/qmp,server=on", "label": "compat_monitor0"},
]


class StandInGdb:
    def __init__(self):
        self.status = None

    def poll(self):
        return self.status


class StandInQmp:
    """Connected at once; answers query-chardev with CHARDEVS, records the rest."""

    def __init__(self, gone=False):
        self.socket = object()
        self.events = []
        self.sent = []
        self.gone = gone  # QEMU has closed its side

    def connect(self):
        return True

    def query(self, command):
        self.sent.append(command)
        return CHARDEVS

    def execute(self, command):
        if self.gone:
            raise BrokenPipeError("QEMU has gone")
        self.sent.append(command)

    def poll(self):
        pass


class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


class GateTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="gate-")
        self.port_file = os.path.join(self.folder, "gdb-port")
        self.clock = Clock()
        self.monotonic = qmp_gate.time.monotonic
        qmp_gate.time.monotonic = self.clock

    def tearDown(self):
        qmp_gate.time.monotonic = self.monotonic
        shutil.rmtree(self.folder)

    def gate(self, qmp):
        return qmp_gate.Gate(qmp, self.gdb, echo=False, port_file=self.port_file)

    gdb = None

    def test_the_stub_port_goes_to_gdb_in_its_file(self):
        self.gdb = StandInGdb()
        qmp = StandInQmp()
        self.assertFalse(self.gate(qmp)(b"", lambda keys: None))
        with open(self.port_file, encoding="ascii") as port_file:
            self.assertEqual(port_file.read(), "40835\n")
        self.assertEqual(qmp.sent, ["query-chardev"])
        self.assertEqual(os.listdir(self.folder), ["gdb-port"])  # written whole, by a rename

    def test_the_port_of_each_kind_of_device(self):
        self.assertEqual(qmp_gate.tcp_port(CHARDEVS, "gdb"), 40835)
        self.assertEqual(qmp_gate.tcp_port([{"label": "gdb", "filename": "tcp:127.0.0.1:5"}], "gdb"), 5)
        with self.assertRaisesRegex(RigError, "no TCP socket"):
            qmp_gate.tcp_port(CHARDEVS, "compat_monitor0")
        with self.assertRaisesRegex(RigError, "no serial0 device"):
            qmp_gate.tcp_port(CHARDEVS, "serial0")

    def test_once_gdb_is_gone_qemu_quits_and_the_console_is_read_to_its_end(self):
        # gdb ends when the firmware powers off; QEMU's last output may still
        # wait in the pipe, so the boot must not end (kill QEMU) at once.
        self.gdb = StandInGdb()
        qmp = StandInQmp()
        gate = self.gate(qmp)
        gate(b"", lambda keys: None)
        self.gdb.status = 0
        self.assertFalse(gate(b"", lambda keys: None))
        self.assertEqual(qmp.sent, ["query-chardev", "quit"])
        self.clock.now += qmp_gate.QUIT_GRACE - 1
        self.assertFalse(gate(b"", lambda keys: None))
        self.assertEqual(qmp.sent, ["query-chardev", "quit"])  # told once
        # A QEMU that does not quit is killed after its grace.
        self.clock.now += 1
        self.assertTrue(gate(b"", lambda keys: None))

    def test_a_qemu_that_closed_qmp_is_left_to_end_by_itself(self):
        self.gdb = StandInGdb()
        qmp = StandInQmp()
        gate = self.gate(qmp)
        gate(b"", lambda keys: None)
        qmp.gone = True
        self.gdb.status = 0
        self.assertFalse(gate(b"", lambda keys: None))

    def test_without_qmp_a_boot_without_gdb_ends_at_once(self):
        self.gdb = StandInGdb()
        self.gdb.status = 1
        qmp = StandInQmp()
        qmp.socket = None
        self.assertTrue(self.gate(qmp)(b"", lambda keys: None))


if __name__ == "__main__":
    unittest.main(verbosity=2)
