#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""scripts/debug's options, without a boot.

- Usage errors: scripts/debug, run from a checkout whose path has a space (a
  scratch directory of links to this checkout's entries), refuses each bad
  option with its own usage and the option's name, before it builds anything,
  with status 2.
- The driver: --image takes a name of the build's images or a path to an image
  whose debug twin lies beside it in debug/; the helper, run as scripts/debug
  runs it, resolves each and stops at the first refusal before the boot (an
  application, a missing twin, an unknown breakpoint), with status 2.

    test_debug_options.py --images DIR     DIR: the build's images (debug twins in DIR/debug)
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest


HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
HELPER = os.path.join(SOURCE_ROOT, "Rig", "Debug", "ovmf_debug.py")
IMAGES = None  # from --images
# configure_and_build's first status line (scripts/lib/common.sh).
BUILD_STARTED = "debug: checking the Debian packages it needs"


class UsageErrors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="debug options ")
        cls.checkout = os.path.join(cls.scratch, "checkout with space")
        os.mkdir(cls.checkout)
        for entry in os.listdir(SOURCE_ROOT):
            os.symlink(os.path.join(SOURCE_ROOT, entry), os.path.join(cls.checkout, entry))
        # A build directory below a regular file: a build that starts fails at once.
        cls.blocker = os.path.join(cls.scratch, "not a directory")
        open(cls.blocker, "w").close()
        cls.commands = os.path.join(cls.scratch, "at break.gdb")
        with open(cls.commands, "w") as commands:
            commands.write("info args\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def debug(self, *arguments):
        result = subprocess.run(
            [os.path.join(self.checkout, "scripts", "debug"), *arguments], cwd=self.scratch,
            env=dict(os.environ, BUILD_DIR=os.path.join(self.blocker, "build")),
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout + result.stderr

    CASES = [
        (["--timeout", "0"], r"argument --timeout: '0' is no positive number of seconds"),
        (["--timeout", "-30"], r"argument --timeout: '-30' is no positive number of seconds"),
        (["--timeout", "inf"], r"argument --timeout: 'inf' is no positive number of seconds"),
        (["--timeout", "nan"], r"argument --timeout: 'nan' is no positive number of seconds"),
        (["--timeout", "soon"], r"argument --timeout: 'soon' is no positive number of seconds"),
        (["--batch", "--timeout"], r"argument --timeout: expected one argument"),
        (["--image"], r"argument --image: expected one argument"),
        (["--at-break", "no such file.gdb"], r"argument --at-break: no such file: 'no such file.gdb'"),
        (["--at-break", "."], r"argument --at-break: not a file: '.'"),
        # The helper's own options are not scripts/debug's.
        (["--images", "build/images"], r"unrecognized arguments: --images build/images"),
        (["--batch", "extra"], r"unrecognized arguments: extra"),
    ]

    def test_each_bad_option_is_refused_before_the_build(self):
        for arguments, error in self.CASES:
            with self.subTest(arguments=arguments):
                status, output = self.debug(*arguments)
                self.assertEqual(status, 2, output)
                self.assertTrue(output.startswith("usage: scripts/debug [--image NAME|FILE]"), output)
                self.assertRegex(output, r"(?m)^scripts/debug: error: " + error)
                self.assertNotIn("ovmf_debug", output)
                self.assertNotIn(BUILD_STARTED, output)

    def test_batch_without_commands_at_the_break_is_refused_with_its_reason(self):
        # gdb in batch mode would end at the breakpoint with the firmware halted.
        status, output = self.debug("--batch", "--timeout", "5")
        self.assertEqual(status, 2, output)
        self.assertIn("debug: --batch needs --at-break FILE", output)
        self.assertNotIn(BUILD_STARTED, output)
        # Given as --at-break=FILE, the commands count too.
        status, output = self.debug("--batch", f"--at-break={self.commands}")
        self.assertIn(BUILD_STARTED, output)
        self.assertEqual(status, 1, output)

    def test_good_options_go_on_to_the_build(self):
        # The build below the blocker fails, after the options passed.
        status, output = self.debug("--batch", "--timeout", "0.5", "--at-break", self.commands,
                                    "--image", "build/images/Quellan.efi", "--break", "Quellan.cpp:100")
        self.assertIn(BUILD_STARTED, output)
        self.assertNotIn("usage:", output)
        self.assertEqual(status, 1, output)

    def test_help_names_the_options_the_helper_takes(self):
        status, output = self.debug("--help")
        self.assertEqual(status, 0, output)
        synopsis = re.search(r"^  scripts/debug (.*)$", output, re.MULTILINE)
        described = set(re.findall(r"^  (--[a-z-]+)", output, re.MULTILINE))
        # The helper's parser lists what it takes in the usage of an error.
        _, refusal = self.debug("--no-such-option")
        usage = refusal[:refusal.index("scripts/debug: error:")]
        taken = set(re.findall(r"--[a-z-]+", usage))
        self.assertEqual(set(re.findall(r"--[a-z-]+", synopsis.group(1))), taken)
        self.assertEqual(described, taken)


class DriverChoice(unittest.TestCase):
    """The helper as scripts/debug runs it: the build's options, then "--" and
    the person's."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="debug images ")
        cls.copies = os.path.join(cls.scratch, "images with space")
        for folder in (cls.copies, os.path.join(cls.copies, "lone")):
            os.makedirs(os.path.join(folder, "debug"))
        for name in ("Quellan.efi", "Borvik.efi"):
            shutil.copyfile(os.path.join(IMAGES, name), os.path.join(cls.copies, name))
            shutil.copyfile(os.path.join(IMAGES, "debug", name), os.path.join(cls.copies, "debug", name))
        shutil.copyfile(os.path.join(IMAGES, "Quellan.efi"), os.path.join(cls.copies, "lone", "Quellan.efi"))
        shutil.copyfile(os.path.join(IMAGES, "Quellan.efi"), os.path.join(cls.copies, "My Quellan.efi"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def helper(self, *arguments):
        result = subprocess.run(
            [sys.executable, HELPER, "--images", IMAGES, "--log", os.path.join(self.scratch, "serial.log"),
             "--", "--batch", "--timeout", "30", *arguments],
            cwd=self.scratch, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        return result.returncode, result.stderr

    def test_each_driver_resolves_to_its_image_and_twin(self):
        copies, images = self.copies, os.path.abspath(IMAGES)
        cases = [
            # A path: that file, whatever the build's images are.
            (["--image", f"{copies}/Borvik.efi"],
             r"^debug: Borvik\.efi is an EFI application, not a driver"),
            # Its twin beside it in debug/, also for a path relative to the
            # current directory.
            (["--image", f"{copies}/Quellan.efi", "--break", "NoSuchFunction"],
             rf"^debug: no NoSuchFunction in {re.escape(copies)}/debug/Quellan\.efi: "),
            (["--image", "images with space/Quellan.efi", "--break", "NoSuchFunction"],
             rf"^debug: no NoSuchFunction in {re.escape(copies)}/debug/Quellan\.efi: "),
            (["--image", f"{copies}/lone/Quellan.efi"],
             rf"^debug: no debug twin of {re.escape(copies)}/lone/Quellan\.efi: "
             rf"expected {re.escape(copies)}/lone/debug/Quellan\.efi$"),
            # The shell's `load` takes a plain file name.
            (["--image", f"{copies}/My Quellan.efi"],
             r"^debug: 'My Quellan\.efi': the shell loads it by its file name"),
            # A name: the build's image, with or without .efi.
            (["--image", "Quellan.efi", "--break", "NoSuchFunction"],
             rf"^debug: no NoSuchFunction in {re.escape(images)}/debug/Quellan\.efi: "),
            (["--image", "Borvik"], r"^debug: Borvik\.efi is an EFI application, not a driver"),
            (["--image", "NoSuchDriver"], rf"^debug: image not found: {re.escape(images)}/NoSuchDriver\.efi$"),
        ]
        for arguments, error in cases:
            with self.subTest(arguments=arguments):
                status, output = self.helper(*arguments)
                self.assertEqual(status, 2, output)
                self.assertRegex(output, "(?m)" + error)


def main():
    global IMAGES
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", required=True, metavar="DIR")
    args, rest = parser.parse_known_args()
    IMAGES = os.path.abspath(args.images)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
