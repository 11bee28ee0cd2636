#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""scripts/format's step (cmake -P cmake/FormattedSources.cmake) on a scratch
tree: it rewrites the C++ sources of the list into the clang-format style,
prints each file it changed, relative to the repository and that file alone,
or "no changes", and leaves files outside the list as they were; and
scripts/format itself naming an argument it refuses.

    test_format_command.py --cmake CMAKE --clang-format CLANG_FORMAT --source REPOSITORY
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

FORMATTED = "int Answer() {\n  return 42;\n}\n"
UNFORMATTED = "int   Answer( )  {return 42;}\n"

# Path in the scratch tree, its text: what the step finds there.
TREE = {
    "Kit/Library/Good.cpp": FORMATTED,
    "Kit/Library/Bad.cpp": UNFORMATTED,
    "Tests/Deep/Folder/Bad.h": UNFORMATTED,
    "AppPkg/Applications/Good.h": FORMATTED,
    "Rig/Simulator/Bad.cpp": UNFORMATTED,
    # Outside the list's folders and suffixes: never touched.
    "Tools/Outside.cpp": UNFORMATTED,
    "Kit/Library/Outside.txt": UNFORMATTED,
}
CHANGED = ["Kit/Library/Bad.cpp", "Rig/Simulator/Bad.cpp", "Tests/Deep/Folder/Bad.h"]


class FormatCommand(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="format-command-")
        self.addCleanup(shutil.rmtree, self.work)
        os.mkdir(os.path.join(self.work, "cmake"))
        for name in ("cmake/FormattedSources.cmake", ".clang-format"):
            shutil.copy(os.path.join(ARGS.source, name), os.path.join(self.work, name))
        for name, text in TREE.items():
            self.write(name, text)

    def write(self, name, text):
        path = os.path.join(self.work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)

    def read(self, name):
        with open(os.path.join(self.work, name), encoding="utf-8") as source:
            return source.read()

    def run_step(self, clang_format):
        return subprocess.run([ARGS.cmake, f"-DCLANG_FORMAT={clang_format}", "-P",
                               os.path.join(self.work, "cmake", "FormattedSources.cmake")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)

    def test_names_what_it_changed_then_no_changes(self):
        first = self.run_step(ARGS.clang_format)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(first.stdout.splitlines(), CHANGED)
        for name, text in TREE.items():
            with self.subTest(file=name):
                expected = FORMATTED if name in CHANGED else text
                self.assertEqual(self.read(name), expected)

        second = self.run_step(ARGS.clang_format)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout.splitlines(), ["no changes"])

    def test_a_file_made_unformatted_again_is_named_alone(self):
        self.assertEqual(self.run_step(ARGS.clang_format).returncode, 0)
        self.write("AppPkg/Applications/Good.h", UNFORMATTED)
        again = self.run_step(ARGS.clang_format)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout.splitlines(), ["AppPkg/Applications/Good.h"])

    def test_a_failing_clang_format_fails_the_step(self):
        failed = self.run_step(shutil.which("false"))
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn("failed (status 1)", failed.stderr)
        self.assertEqual(failed.stdout, "")

    def test_the_command_names_an_argument_it_refuses(self):
        # Refused before it installs or formats anything.
        for argument in ("--check", "Kit/Library/Bad.cpp"):
            with self.subTest(argument=argument):
                refused = subprocess.run([os.path.join(ARGS.source, "scripts", "format"), argument],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                         check=False, timeout=60)
                self.assertEqual(refused.returncode, 2, refused.stderr)
                self.assertEqual(refused.stderr.splitlines(),
                                 [f"format: unknown argument: {argument}", "usage: scripts/format"])
                self.assertEqual(refused.stdout, "")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--clang-format", required=True)
    parser.add_argument("--source", required=True, help="the repository")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
