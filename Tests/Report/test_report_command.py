#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""scripts/report's command line, where it stops before building anything: the
arguments it refuses, and a second scripts/report --boot on a build directory
whose boot report is running (as one started by a test inside a timed run of
scripts/test would be). Each case runs the command on an empty scratch build
directory, which must stay without a configure."""

import fcntl
import os
import signal
import subprocess
import tempfile
import unittest


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REPORT = os.path.join(ROOT, "scripts", "report")
# Long enough for the shell to reach its refusal; a run that does not stop by
# then has gone on to build.
LIMIT = 30


def run_report(arguments, build):
    environment = dict(os.environ, BUILD_DIR=build, REPORT_BUILD_DIR=build)
    process = subprocess.Popen([REPORT, *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               env=environment, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return None, output
    return process.returncode, output


class CommandLine(unittest.TestCase):
    def scratch_build(self):
        scratch = tempfile.TemporaryDirectory(prefix="report-command-")
        self.addCleanup(scratch.cleanup)
        return scratch.name

    def assert_stops(self, arguments, build, message):
        status, output = run_report(arguments, build)
        self.assertEqual(status, 2, f"did not stop with status 2 (None: still running after {LIMIT} s):\n{output}")
        self.assertIn(message, output)
        self.assertFalse(os.path.exists(os.path.join(build, "CMakeCache.txt")), "it configured")

    def test_refused_arguments(self):
        CASES = [
            ("--runs without --boot", ["--runs", "3"], "--runs goes with --boot"),
            ("--runs without a number", ["--boot", "--runs"], "report: --runs needs a number of runs"),
            ("no runs", ["--boot", "--runs", "0"], "report: --runs takes a positive whole number, not 0"),
            ("not a number", ["--boot", "--runs", "five"], "report: --runs takes a positive whole number, not five"),
            ("an unknown option", ["--fast"], "report: unknown argument: --fast"),
            ("an unknown argument after --boot", ["--boot", "extra"], "report: unknown argument: extra"),
        ]
        for name, arguments, message in CASES:
            with self.subTest(name):
                self.assert_stops(arguments, self.scratch_build(), message)
                if message.startswith("report: "):
                    self.assert_stops(arguments, self.scratch_build(), "usage: scripts/report [--boot [--runs N]]")

    def test_one_boot_report_per_build_directory(self):
        build = self.scratch_build()
        with open(os.path.join(build, "boot-report.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assert_stops(["--boot", "--runs", "1"], build, f"another scripts/report --boot is running on {build}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
