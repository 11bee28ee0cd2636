# SPDX-License-Identifier: BSD-2-Clause-Patent
"""uefi-kit-run on real OVMF: a script of shell built-ins, no image, booted
twice through the command as a user runs it (from another folder, without
PYTHONPATH). With the expected transcript it passes (0) and leaves the
transcript beside its log; with a wrong one it fails (1) and shows the
project's diff and the logs' paths. The passing boot uses the build's cached
variable store (--vars-cache), the failing one the firmware's template. A
third boot runs a control image that writes its own code under --protect
with the transcript its user would expect unprotected: the run fails (1) and
names the violation the driver reported.

    test_kit_run_boot.py --vars-cache DIR --images DIR [unittest arguments]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(os.path.dirname(os.path.dirname(HERE)), "Rig", "uefi-kit-run")

SCRIPT = "echo hello kit\necho %lasterror%\n"
EXPECTED = ["FS0:\\> echo hello kit", "hello kit", "FS0:\\> echo %lasterror%", "0x{HEX}"]
VARS_CACHE = None
IMAGES = None


class OvmfBoot(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kit-run-boot-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.script = self.file("hello.nsh", SCRIPT)
        self.log = os.path.join(self.folder, "hello.serial.log")

    def file(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def boot(self, expected, *arguments, **variables):
        environ = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
        environ.update(variables)
        return subprocess.run([LAUNCHER, "--commands", self.script, "--expected", expected, "--log", self.log,
                               "--name", "hello", *arguments],
                              cwd=self.folder, env=environ, capture_output=True, text=True, check=False)

    def test_matching_transcript_passes(self):
        result = self.boot(self.file("hello.expected", "\n".join(EXPECTED) + "\n"), "--vars-cache", VARS_CACHE)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.log + ".transcript", encoding="utf-8") as saved:
            actual = saved.read().splitlines()
        self.assertEqual(actual[:3], EXPECTED[:3])
        self.assertRegex(actual[3], "^0x[0-9A-F]+$")
        self.assertEqual(len(actual), 4, actual)

    def test_differing_transcript_fails_with_the_diff(self):
        wrong = EXPECTED[:1] + ["hello there"] + EXPECTED[2:]
        expected = self.file("wrong.expected", "\n".join(wrong) + "\n")
        result = self.boot(expected)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines(), [
            "FAIL hello: the transcript differs from the expected one",
            f"--- expected ({expected})",
            "+++ actual",
            "@@ -1,4 +1,4 @@",
            " FS0:\\> echo hello kit",
            "-hello there",
            "+hello kit",
            " FS0:\\> echo %lasterror%",
            " 0x{HEX}",
            f"full serial log: {self.log}",
            f"actual transcript: {self.log}.transcript",
        ])

    def test_violation_under_protection_fails_with_the_report(self):
        self.script = self.file("writes.nsh", "WritesOwnText.efi\n")
        expected = self.file("writes.expected", "FS0:\\> WritesOwnText.efi\n")
        result = self.boot(expected, os.path.join(IMAGES, "WritesOwnText.efi"), "--protect", "--vars-cache",
                           VARS_CACHE, KIT_PROTECT_DRIVER=os.path.join(IMAGES, "Protect.efi"))
        self.assertEqual(result.returncode, 1, result.stderr)
        said = result.stderr.splitlines()
        self.assertRegex(said[0], r"^FAIL hello: the protection driver caught a violation: Protect: write at "
                                  r"[0-9A-F]+ in WritesOwnText\.efi \.text, by WritesOwnText\.efi \.text at "
                                  r"[0-9A-F]+; the boot ends$")
        self.assertEqual(said[1], "FAIL hello: the transcript differs from the expected one")
        # The driver's load is the rig's, not the transcript's.
        with open(self.log + ".transcript", encoding="utf-8") as saved:
            actual = saved.read().splitlines()
        self.assertEqual(actual[:2], ["FS0:\\> WritesOwnText.efi", ""])
        self.assertEqual(actual[2], said[0].split(": ", 2)[2])


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vars-cache", required=True, metavar="DIR")
    parser.add_argument("--images", required=True, metavar="DIR")
    options, rest = parser.parse_known_args()
    VARS_CACHE, IMAGES = options.vars_cache, options.images
    unittest.main(argv=[sys.argv[0], *rest])
