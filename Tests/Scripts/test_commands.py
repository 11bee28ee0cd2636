#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The commands in scripts/ as a user runs them, on scratch build directories.

    test_commands.py --cmake CMAKE [--images DIR] [CASE...]

A stand-in `cmake` and `ctest` go first on PATH where a case needs them (the
folder `standin` below): the stand-in ctest records its arguments and folder;
the stand-in cmake hands a configure to the real CMAKE, and for a build
(`cmake --build`) copies the images of STANDIN_IMAGES into the build
directory's images/ instead of building, so a case runs scripts/demo on the
real firmware with images of its choice and without building anything.

- Refusals: scripts/demo's arguments and images; each stops with status 2 and
  its reason before anything is configured.
- Help: scripts/test -h/--help and scripts/install-deps --help print their own
  usage and run nothing (no cmake, no ctest, no dpkg-query).
- scripts/test: configures a BUILD_DIR that does not exist yet with the preset,
  builds it, and hands every argument on to ctest, whose status it returns.
- A refused configure (another compiler, Unix Makefiles) leaves a build
  directory that the preset, scripts/test and scripts/demo configure anyway.
- First runs at once on one new build directory (three scripts/test, two
  scripts/demo) all succeed, and only the first configures it.
- A second scripts/test on a build directory whose first run is still in its
  tests (a stand-in ctest that waits) builds and tests at once: the lock is
  held for the configure and build alone.
- A build directory configured with other presets than CMakePresets.json's
  (also one whose cache the build rewrote since) is configured again by
  scripts/test and scripts/demo, one with the same presets is not (a root of
  the case's own, with a stand-in configure).
- Two runs at once of images.All.Reproducible on one build directory, as two
  scripts/test start it, both pass, also against an image folder that holds
  an image no module makes any more (--build).
- scripts/demo exits 0 on the three images and 1, with the difference, when
  the typical use's transcript differs (Borvik replaced by Vornak) (--images).
"""

import argparse
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS = None
# A command that stops before it configures does so within this; a configure of
# the real tree takes a few seconds, a boot of the typical use some more.
REFUSAL_LIMIT = 60
CONFIGURE_LIMIT = 120
DEMO_LIMIT = 240

STANDIN_CMAKE = textwrap.dedent("""\
    #!/usr/bin/env python3
    import json, os, shutil, subprocess, sys
    with open(os.environ["STANDIN_LOG"], "a") as log:
        log.write(json.dumps({"tool": "cmake", "args": sys.argv[1:], "cwd": os.getcwd()}) + "\\n")
    if sys.argv[1:2] != ["--build"] and os.environ.get("STANDIN_CONFIGURE_FILES"):
        # A configure that only writes the files a configured tree has.
        build = sys.argv[sys.argv.index("-B") + 1]
        os.makedirs(build, exist_ok=True)
        for name in ("CMakeCache.txt", "build.ninja"):
            with open(os.path.join(build, name), "w") as made:
                made.write("stand-in\\n")
        sys.exit(0)
    if sys.argv[1:2] != ["--build"]:
        os.execv(os.environ["STANDIN_REAL_CMAKE"], [os.environ["STANDIN_REAL_CMAKE"], *sys.argv[1:]])
    images = os.environ.get("STANDIN_IMAGES")
    if images:
        target = os.path.join(sys.argv[2], "images")
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(images):
            if name.endswith(".efi"):
                shutil.copyfile(os.path.join(images, name), os.path.join(target, name))
    """)
STANDIN_CTEST = textwrap.dedent("""\
    #!/usr/bin/env python3
    import json, os, sys, time
    with open(os.environ["STANDIN_LOG"], "a") as log:
        log.write(json.dumps({"tool": "ctest", "args": sys.argv[1:], "cwd": os.getcwd()}) + "\\n")
    # A long test run: it ends when the file STANDIN_CTEST_UNTIL names is made.
    until = os.environ.get("STANDIN_CTEST_UNTIL")
    while until and not os.path.exists(until):
        time.sleep(0.05)
    sys.exit(int(os.environ.get("STANDIN_CTEST_STATUS", "0")))
    """)
# Records that it ran and answers as if nothing were installed.
STANDIN_DPKG_QUERY = textwrap.dedent("""\
    #!/usr/bin/env python3
    import json, os, sys
    with open(os.environ["STANDIN_LOG"], "a") as log:
        log.write(json.dumps({"tool": "dpkg-query", "args": sys.argv[1:], "cwd": os.getcwd()}) + "\\n")
    sys.exit(1)
    """)


def executable(path, text):
    with open(path, "w") as out:
        out.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class Scratch(unittest.TestCase):
    """A scratch folder with the stand-ins in standin/ and their log."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="scripts commands ")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.standin = os.path.join(self.work, "standin")
        os.mkdir(self.standin)
        for name, text in (("cmake", STANDIN_CMAKE), ("ctest", STANDIN_CTEST)):
            executable(os.path.join(self.standin, name), text)
        self.log = os.path.join(self.work, "standin.log")
        open(self.log, "w").close()

    def environment(self, build, standins=True, **extra):
        path = os.environ["PATH"]
        environment = dict(os.environ, BUILD_DIR=build, STANDIN_LOG=self.log,
                           STANDIN_REAL_CMAKE=ARGS.cmake, **extra)
        if ARGS.vars_cache:
            # The demos boot from the build's own cached store rather than
            # each making one in its scratch build directory.
            environment["OVMF_VARS_CACHE"] = ARGS.vars_cache
        if standins:
            environment["PATH"] = self.standin + os.pathsep + path
        return environment

    def start(self, command, build, standins=True, **extra):
        return subprocess.Popen([os.path.join(ROOT, "scripts", command[0]), *command[1:]], cwd=self.work,
                                env=self.environment(build, standins, **extra), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def run_command(self, command, build, limit, standins=True, **extra):
        process = self.start(command, build, standins, **extra)
        try:
            out, err = process.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            self.fail(f"{' '.join(command)} still ran after {limit} s:\n{out}{err}")
        return process.returncode, out, err

    def calls(self, tool=None):
        with open(self.log) as log:
            entries = [json.loads(line) for line in log]
        return [entry for entry in entries if tool is None or entry["tool"] == tool]

    def build_dir(self, name="build dir"):
        return os.path.join(self.work, name)


def pe_with_subsystem(source, path, subsystem):
    """A copy of the PE image source at path with another subsystem field."""
    with open(source, "rb") as image:
        data = bytearray(image.read())
    pe = int.from_bytes(data[0x3C:0x40], "little")
    offset = pe + 4 + 20 + 68  # past the signature and the COFF header
    data[offset:offset + 2] = subsystem.to_bytes(2, "little")
    with open(path, "wb") as out:
        out.write(data)


class Refusals(Scratch):
    def test_each_refusal_names_its_reason_before_anything_is_configured(self):
        empty = os.path.join(self.work, "empty.efi")
        open(empty, "w").close()
        cases = [
            ("unknown argument", ["demo", "--bogus"], "demo: unknown argument: --bogus"),
            ("unknown argument after --shell", ["demo", "--shell", "-x"], "demo: unknown argument: -x"),
            ("--image without a file", ["demo", "--shell", "--image"], "demo: --image needs a file"),
            ("a text file as image", ["demo", "--shell", "--image", os.path.join(ROOT, "README.md")],
             f"demo: not an x86-64 PE32+ EFI image: {ROOT}/README.md ({ROOT}/README.md is not a PE image: "
             "no MZ signature)"),
            ("an empty file as image", ["demo", "--shell", "--image", empty],
             f"demo: not an x86-64 PE32+ EFI image: {empty} ({empty} is not a PE image: no MZ signature)"),
            ("--shell without a terminal", ["demo", "--shell"],
             "demo: --shell needs a terminal on its standard input"),
            ("a missing image", ["demo", "--shell", "--image", os.path.join(self.work, "gone.efi")],
             f"demo: no such image: {self.work}/gone.efi"),
            ("a directory as image", ["demo", "--shell", "--image", self.work],
             f"demo: not an image: {self.work} is a directory"),
            ("a device as image", ["demo", "--shell", "--image", "/dev/null"],
             "demo: not an image: /dev/null is a character special file"),
        ]
        if ARGS.images:
            # The typical use runs the three images alone, whatever the image.
            cases.append(("--image without --shell", ["demo", "--image", os.path.join(ARGS.images, "Vornak.efi")],
                          "demo: --image goes with --shell"))
            console = os.path.join(self.work, "Console.efi")
            pe_with_subsystem(os.path.join(ARGS.images, "Vornak.efi"), console, 3)
            cases.append(("a PE32+ image that is no EFI image", ["demo", "--shell", "--image", console],
                          f"demo: not an x86-64 PE32+ EFI image: {console} (its subsystem is 3, not an EFI one"))
        for name, command, message in cases:
            with self.subTest(name):
                build = self.build_dir(name)
                status, out, err = self.run_command(command, build, REFUSAL_LIMIT)
                self.assertEqual(status, 2, err)
                self.assertIn(message, err)
                self.assertEqual(self.calls(), [], "it went on to cmake")
                self.assertFalse(os.path.exists(build), "it made the build directory")


class Help(Scratch):
    def test_help_prints_the_usage_and_runs_nothing(self):
        # A run that went on would find nothing installed; apt-get and sudo
        # only record that they were called.
        for name in ("dpkg-query", "apt-get", "sudo"):
            executable(os.path.join(self.standin, name), STANDIN_DPKG_QUERY.replace('"dpkg-query"', repr(name)))
        cases = [
            (["test", "--help"], ["BUILD_DIR", "ctest", "scripts/test -h | --help"]),
            (["test", "-h"], ["BUILD_DIR", "ctest", "scripts/install-deps"]),
            (["test", "-R", "firmware", "--help"], ["every argument goes on to ctest"]),
            (["install-deps", "--help"], ["Installs the Debian packages", "scripts/install-deps -h | --help"]),
            (["install-deps", "-h"], ["Installs the Debian packages"]),
        ]
        for command, texts in cases:
            with self.subTest(" ".join(command)):
                build = self.build_dir(" ".join(command))
                status, out, err = self.run_command(command, build, REFUSAL_LIMIT)
                self.assertEqual(status, 0, err)
                for text in texts:
                    self.assertIn(text, out)
                self.assertFalse(out.startswith("#"), "the help keeps its comment marks")
                self.assertEqual(self.calls(), [], "it ran a tool")
                self.assertFalse(os.path.exists(build), "it made the build directory")

    def test_install_deps_refuses_an_unknown_argument(self):
        status, out, err = self.run_command(["install-deps", "--yes"], self.build_dir(), REFUSAL_LIMIT)
        self.assertEqual(status, 2)
        self.assertIn("install-deps: unknown argument: --yes", err)


class TestCommand(Scratch):
    def test_a_new_build_dir_is_configured_and_every_argument_goes_to_ctest(self):
        build = self.build_dir("new build dir")
        arguments = ["-R", "firmware.Demo|two words", "-L", "firmware", "--", "-j3"]
        status, out, err = self.run_command(["test", *arguments], build, CONFIGURE_LIMIT,
                                            STANDIN_CTEST_STATUS="8")
        self.assertEqual(status, 8, f"not ctest's status:\n{err}")
        cmake, ctest = self.calls("cmake"), self.calls("ctest")
        self.assertEqual([call["args"] for call in cmake],
                         [["-S", ROOT, "--preset", "default", "-B", build], ["--build", build]])
        self.assertTrue(os.path.isfile(os.path.join(build, "build.ninja")), "the preset did not configure it")
        self.assertEqual(len(ctest), 1)
        self.assertEqual(ctest[0]["cwd"], build)
        # One job per CPU this process may use (nproc: fewer under taskset).
        cpus = subprocess.run(["nproc"], capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(ctest[0]["args"], ["--output-on-failure", f"-j{cpus}", *arguments])

        # Configured now: the next run builds and tests without a configure.
        status, out, err = self.run_command(["test", "-N"], build, CONFIGURE_LIMIT)
        self.assertEqual(status, 0, err)
        self.assertEqual([call["args"] for call in self.calls("cmake")[2:]], [["--build", build]])
        self.assertEqual(self.calls("ctest")[1]["args"][2:], ["-N"])


class RefusedConfigure(Scratch):
    def refuse(self, build):
        """A plain configure with another compiler and Unix Makefiles, as a
        newcomer's `cmake -S . -B build` on a machine whose cc is gcc."""
        compilers = [shutil.which(name) for name in ("gcc", "g++", "make")]
        if None in compilers:
            self.skipTest("no gcc, g++ or make to configure with")
        result = subprocess.run([ARGS.cmake, "-S", ROOT, "-B", build, "-G", "Unix Makefiles"], cwd=self.work,
                                env=dict(os.environ, CC=compilers[0], CXX=compilers[1]),
                                capture_output=True, text=True, timeout=CONFIGURE_LIMIT)
        self.assertNotEqual(result.returncode, 0, "gcc was not refused")
        message = " ".join(result.stderr.split())  # CMake wraps its messages
        self.assertIn("This tree builds with clang only", message)
        self.assertIn("This build directory keeps nothing of this attempt", message)
        self.assertNotIn("a new build directory", message)

    def test_the_preset_configures_a_refused_build_dir(self):
        build = self.build_dir()
        self.refuse(build)
        result = subprocess.run([ARGS.cmake, "-S", ROOT, "--preset", "default", "-B", build], cwd=self.work,
                                capture_output=True, text=True, timeout=CONFIGURE_LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(build, "build.ninja")))

    def test_scripts_test_configures_a_refused_build_dir(self):
        build = self.build_dir()
        self.refuse(build)
        status, out, err = self.run_command(["test", "-N"], build, CONFIGURE_LIMIT)
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.isfile(os.path.join(build, "build.ninja")))
        self.assertEqual(len(self.calls("ctest")), 1)


class FirstRunsAtOnce(Scratch):
    RUNS = 3

    def test_first_runs_at_once_all_configure_one_new_build_dir(self):
        build = self.build_dir("shared build dir")
        runs = [self.start(["test", "-N"], build) for _ in range(self.RUNS)]
        ends = []
        for process in runs:
            try:
                ends.append((process.wait(timeout=CONFIGURE_LIMIT * self.RUNS), *process.communicate()))
            except subprocess.TimeoutExpired:
                for other in runs:
                    other.kill()
                self.fail("a run did not end")
        for index, (status, out, err) in enumerate(ends):
            self.assertEqual(status, 0, f"run {index + 1} of {self.RUNS} failed:\n{err}")
        self.assertEqual(len(self.calls("ctest")), self.RUNS)
        configures = [call for call in self.calls("cmake") if call["args"][:1] != ["--build"]]
        self.assertEqual(len(configures), 1, "more than one run configured it")

    def test_two_first_demos_at_once_both_tell_the_typical_use(self):
        # scripts/demo configures through configure_and_build, the shared step
        # of the commands that build; the stand-in build copies the images in.
        if not ARGS.images:
            self.skipTest("no --images")
        build = self.build_dir("shared build dir")
        runs = [self.start(["demo"], build, STANDIN_IMAGES=ARGS.images) for _ in range(2)]
        ends = []
        for process in runs:
            try:
                ends.append((process.wait(timeout=DEMO_LIMIT), *process.communicate()))
            except subprocess.TimeoutExpired:
                for other in runs:
                    other.kill()
                self.fail("a demo did not end")
        for index, (status, out, err) in enumerate(ends):
            self.assertEqual(status, 0, f"demo {index + 1} of 2 failed:\n{err}")
            self.assertIn("1987", out)
        configures = [call for call in self.calls("cmake") if call["args"][:1] != ["--build"]]
        self.assertEqual(len(configures), 1, "both demos configured it")


class SecondRunDuringTests(Scratch):
    def test_a_second_run_waits_for_the_build_alone_not_for_the_first_ones_tests(self):
        build = self.build_dir("shared build dir")
        until = os.path.join(self.work, "first run's tests end")
        first = self.start(["test", "-N"], build, STANDIN_CONFIGURE_FILES="1", STANDIN_CTEST_UNTIL=until)
        try:
            # Its configure and build are done once its tests have started.
            deadline = time.monotonic() + REFUSAL_LIMIT
            while not self.calls("ctest") and first.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            if first.poll() is not None:
                self.fail(f"the first run ended before its tests:\n{first.communicate()}")
            self.assertTrue(self.calls("ctest"), "the first run did not reach its tests")
            second = self.start(["test", "-N"], build, STANDIN_CONFIGURE_FILES="1")
            try:
                second.wait(REFUSAL_LIMIT)
            except subprocess.TimeoutExpired:
                open(until, "w").close()  # the lock it waits for is free once the first run ends
                self.fail(f"the second run still waited after {REFUSAL_LIMIT} s: {second.communicate()[1]}")
            self.assertEqual(second.returncode, 0, second.communicate()[1])
            self.assertEqual(len(self.calls("ctest")), 2)
            self.assertIsNone(first.poll(), "the first run's tests ended before the second run's")
        finally:
            open(until, "w").close()
            out, err = first.communicate(timeout=REFUSAL_LIMIT)
        self.assertEqual(first.returncode, 0, err)


class PresetsChanged(Scratch):
    """A root of the scratch folder's own, with the repository's commands and a
    CMakePresets.json of its own, which the case changes; the stand-in cmake
    makes a configured tree's files without configuring."""

    def test_a_tree_configured_with_other_presets_is_configured_again(self):
        root = os.path.join(self.work, "root")
        os.mkdir(root)
        os.symlink(os.path.join(ROOT, "scripts"), os.path.join(root, "scripts"))
        presets = os.path.join(root, "CMakePresets.json")
        build = self.build_dir()

        def presets_say(text):
            with open(presets, "w") as file:
                file.write(json.dumps({"version": 6, "note": text}))

        def rewrite_cache():
            # What the build's own re-run of CMake does after a CMake file
            # changed: a newer cache, made without the presets (a second
            # after them: file times can be coarser than the steps here).
            cache = os.path.join(build, "CMakeCache.txt")
            with open(cache, "a") as text:
                text.write("re-run\n")
            later = os.stat(presets).st_mtime + 1
            os.utime(cache, (later, later))

        presets_say("first")
        steps = [
            ("a new build directory", None, True),
            ("nothing changed", None, False),
            ("the presets changed", lambda: presets_say("second"), True),
            ("the presets changed, then the build re-ran CMake", lambda: (presets_say("third"), rewrite_cache()),
             True),
            ("the build re-ran CMake, the presets the same", rewrite_cache, False),
        ]
        for command in (["test", "-N"], ["demo"]):
            shutil.rmtree(build, ignore_errors=True)
            for name, change, configures in steps:
                with self.subTest(f"{command[0]}: {name}"):
                    if change:
                        change()
                    before = len(self.calls("cmake"))
                    process = subprocess.run([os.path.join(root, "scripts", command[0]), *command[1:]],
                                             cwd=self.work, env=self.environment(build, STANDIN_CONFIGURE_FILES="1"),
                                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                             timeout=REFUSAL_LIMIT)
                    configured = [call["args"] for call in self.calls("cmake")[before:] if call["args"][0] != "--build"]
                    self.assertEqual(configured, [["-S", root, "--preset", "default", "-B", build]] if configures
                                     else [], process.stderr)


def registered_command(build, name):
    """The command and folder of the test NAME as the build's ctest files
    register it (read from CTestTestfile.cmake: running ctest to list it would
    write into the build's Testing/ folder)."""
    for folder, _, files in os.walk(build):
        if "CTestTestfile.cmake" not in files:
            continue
        with open(os.path.join(folder, "CTestTestfile.cmake"), encoding="utf-8") as text:
            for line in text:
                if line.startswith(f"add_test([=[{name}]=] "):
                    return re.findall(r'"((?:[^"\\]|\\.)*)"', line[len(f"add_test([=[{name}]=] "):]), folder
    raise AssertionError(f"{build} registers no test {name}")


class ImageChecksAtOnce(Scratch):
    """Two runs at once of the image check that builds the firmware a second
    time, as two scripts/test on one build directory start it: one against
    the build's images, one against a copy of them with an image that no
    module makes any more (a module removed since)."""

    NAME = "images.All.Reproducible"

    def test_two_runs_at_once_both_pass_and_a_stale_image_is_not_compared(self):
        if not ARGS.build:
            self.skipTest("no --build")
        command, folder = registered_command(ARGS.build, self.NAME)
        reference = next(argument[len("-DREFERENCE="):] for argument in command
                         if argument.startswith("-DREFERENCE="))
        stale = os.path.join(self.work, "images")
        shutil.copytree(reference, stale, ignore=shutil.ignore_patterns("signed"))
        shutil.copyfile(os.path.join(stale, "Vornak.efi"), os.path.join(stale, "Hello.efi"))
        commands = [command, [f"-DREFERENCE={stale}" if argument.startswith("-DREFERENCE=") else argument
                              for argument in command]]
        runs = [subprocess.Popen(each, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                for each in commands]
        outputs = [run.communicate()[0] for run in runs]
        for index, (run, output) in enumerate(zip(runs, outputs)):
            self.assertEqual(run.returncode, 0, f"run {index + 1} of 2 failed:\n{output}")
        self.assertIn("not compared, as this build makes none of them: Hello.efi", " ".join(outputs[1].split()))


class DemoVerdict(Scratch):
    """scripts/demo on the real firmware, with the images copied in by the
    stand-in build, in a build directory that a refused configure left."""

    def images(self, swap=None):
        folder = os.path.join(self.work, "images")
        os.makedirs(folder, exist_ok=True)
        for name in ("Quellan", "Vornak", "Borvik"):
            source = swap.get(name, name) if swap else name
            shutil.copyfile(os.path.join(ARGS.images, f"{source}.efi"), os.path.join(folder, f"{name}.efi"))
        return folder

    def test_the_demo_fails_when_the_transcript_differs(self):
        if not ARGS.images:
            self.skipTest("no --images")
        build = self.build_dir()
        RefusedConfigure.refuse(self, build)
        status, out, err = self.run_command(["demo"], build, DEMO_LIMIT, STANDIN_IMAGES=self.images())
        self.assertEqual(status, 0, f"the typical use did not come out as expected:\n{out}{err}")
        self.assertIn("1987", out)

        status, out, err = self.run_command(["demo"], build, DEMO_LIMIT,
                                            STANDIN_IMAGES=self.images({"Borvik": "Vornak"}))
        self.assertEqual(status, 1, f"a differing transcript was not a failure:\n{out}{err}")
        self.assertNotIn("1987", out)
        self.assertRegex(err, r"(?m)^[-+]", "the difference is not shown")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True, help="the real cmake, which the stand-in hands configures to")
    parser.add_argument("--images", help="the build's images (the demo cases and the non-EFI image)")
    parser.add_argument("--build", help="the build tree whose image checks ImageChecksAtOnce runs")
    parser.add_argument("--vars-cache", help="the build's cached OVMF variable store folder, for the demos")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
