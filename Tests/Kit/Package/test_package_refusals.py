#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What a project that finds the kit's package is told when it is set up
wrong: each case configures a scratch project against the build tree's
package (<build>/UefiModuleKit) and must stop with the one sentence that
names what is wrong and what to do; the well-set-up project next to them
must configure.

    test_package_refusals.py --cmake CMAKE --package DIR --work WORK
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(Consumer LANGUAGES C CXX ASM)
find_package(UefiModuleKit {request} CONFIG REQUIRED {components})
message(STATUS "consumer configured: KIT_FIRMWARE=${{KIT_FIRMWARE}}")
"""


def configure(name, request="1.0", components="", args=(), env=None):
    """Configures a scratch project that asks for the package; returns
    (exit status, output with CMake's line wrapping undone)."""
    source = os.path.join(ARGS.work, name, "source")
    build = os.path.join(ARGS.work, name, "build")
    shutil.rmtree(os.path.join(ARGS.work, name), ignore_errors=True)
    os.makedirs(source)
    with open(os.path.join(source, "CMakeLists.txt"), "w") as file:
        file.write(PROJECT.format(request=request, components=components))
    done = subprocess.run([ARGS.cmake, "-S", source, "-B", build, "-G", "Ninja",
                           f"-DUefiModuleKit_DIR={ARGS.package}", *args],
                          capture_output=True, text=True, env=env)
    return done.returncode, re.sub(r"\s+", " ", done.stdout + done.stderr)


def stand_in_path(without):
    """A folder of links to the tools the kit's toolchain looks for, all but
    `without`, to stand for a machine where that tool is not installed."""
    folder = os.path.join(ARGS.work, f"path-without-{without}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for tool in ("clang", "clang++", "llvm-ar", "llvm-ranlib", "lld-link", "llvm-readobj", "llvm-nm",
                 "llvm-objdump", "ninja", "cmake", "python3"):
        found = shutil.which(tool)
        if tool != without and found:
            os.symlink(found, os.path.join(folder, tool))
    return folder


class Refusals(unittest.TestCase):
    def assert_refused(self, result, sentence):
        status, output = result
        self.assertNotEqual(status, 0, output)
        self.assertRegex(output, sentence)

    def test_a_well_set_up_project_configures(self):
        for components in ("", "COMPONENTS MdeModulePkg"):
            with self.subTest(components=components):
                status, output = configure("accepted", components=components,
                                           args=["-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"])
                self.assertEqual(status, 0, output)
                self.assertIn("consumer configured", output)

    def test_each_mistake_gets_its_sentence(self):
        toolchain = os.path.join(ARGS.package_cmake, "UefiToolchain.cmake")
        other_toolchain = os.path.join(ARGS.work, "OtherToolchain.cmake")
        with open(other_toolchain, "w") as file:
            file.write("set(CMAKE_C_COMPILER clang)\nset(CMAKE_CXX_COMPILER clang++)\n")
        clang = ["-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"]
        no_lld = dict(os.environ, PATH=stand_in_path("lld-link"))
        cases = [
            ("another compiler", dict(args=["-DCMAKE_C_COMPILER=gcc", "-DCMAKE_CXX_COMPILER=g++"]),
             r"UefiModuleKit: modules build with clang only, and this build folder uses GNU \(\S*g\+\+\): "
             r"configure a new build folder with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang\+\+"),
            ("images without the toolchain", dict(components="COMPONENTS Firmware", args=clang),
             r"UefiModuleKit: this project builds firmware images only, and this tree is configured without "
             r"the kit's toolchain: configure it with -DCMAKE_TOOLCHAIN_FILE=" + re.escape(toolchain) + r"\."),
            ("another toolchain", dict(args=[f"-DCMAKE_TOOLCHAIN_FILE={other_toolchain}"]),
             r"UefiModuleKit: this tree is configured with the toolchain " + re.escape(other_toolchain) +
             r", not the kit's: configure with -DCMAKE_TOOLCHAIN_FILE=" + re.escape(toolchain)),
            ("another major version", dict(request="2.0", args=clang),
             r"UefiModuleKit: this project asks for version 2\.0, and the package at .+? is 1\.\d+\.\d+, of "
             r"another major version: install UefiModuleKit 2\.x, or ask for 1\.\d+ in find_package\(\)\."),
            ("a component that is not there", dict(components="COMPONENTS Nothing", args=clang),
             r"UefiModuleKit: there is no component Nothing: the components are Firmware and MdeModulePkg\."),
            ("the toolchain without lld-link",
             dict(args=[f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF"],
                  env=no_lld),
             r"The kit's UEFI toolchain needs lld-link, which is not on the PATH: install Debian's lld package"),
        ]
        for name, options, sentence in cases:
            with self.subTest(name):
                self.assert_refused(configure(name.replace(" ", "-"), **options), sentence)


class FirmwareSubBuild(unittest.TestCase):
    def test_a_sub_build_of_another_toolchain_starts_afresh(self):
        # A sub-build configured before the kit's toolchain moved names the
        # old file in its compiler settings, which CMake never reads again.
        name = "moved-toolchain"
        source = os.path.join(ARGS.work, name, "source")
        build = os.path.join(ARGS.work, name, "build")
        shutil.rmtree(os.path.join(ARGS.work, name), ignore_errors=True)
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as file:
            file.write(PROJECT.format(request="1.0", components="") +
                       "kit_firmware_build(firmware SOURCE_DIR ${CMAKE_SOURCE_DIR})\n")
        stale = os.path.join(build, "firmware")
        os.makedirs(stale)
        with open(os.path.join(stale, "CMakeCache.txt"), "w") as file:
            file.write("CMAKE_TOOLCHAIN_FILE:FILEPATH=/nowhere/cmake/UefiToolchain.cmake\n")
        done = subprocess.run([ARGS.cmake, "-S", source, "-B", build, "-G", "Ninja",
                               f"-DUefiModuleKit_DIR={ARGS.package}", "-DCMAKE_C_COMPILER=clang",
                               "-DCMAKE_CXX_COMPILER=clang++"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertFalse(os.path.exists(os.path.join(stale, "CMakeCache.txt")), "the stale sub-build was kept")
        self.assertIn("configuring", done.stdout)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--package", required=True, help="the folder of UefiModuleKitConfig.cmake")
    parser.add_argument("--package-cmake", required=True, help="the folder of the kit's CMake files")
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    # A folder of this run's own: two test runs at once on one build never
    # share one. It is kept if a case failed.
    os.makedirs(ARGS.work, exist_ok=True)
    ARGS.work = tempfile.mkdtemp(prefix="run-", dir=ARGS.work)
    result = unittest.main(argv=[sys.argv[0], *rest], verbosity=1, exit=False).result
    if result.wasSuccessful():
        shutil.rmtree(ARGS.work)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
