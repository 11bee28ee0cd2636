# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of kit_add_boot_test() (Rig/KitBootTest.cmake) in scratch CMake
projects, with no boot: each bad call stops the configure with a message
that names the call and what is wrong; good calls give ctest the command,
limits, labels and required files the rig's tests rely on; and the command
line it writes is one uefi-kit-run takes (run by ctest with the firmware at a
path that does not exist, it gets as far as the refusal of the firmware).

    test_kit_boot_test.py --cmake CMAKE --ctest CTEST [unittest arguments]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RIG = os.path.join(os.path.dirname(os.path.dirname(HERE)), "Rig")
CMAKE = "cmake"
CTEST = "ctest"

with open(os.path.join(RIG, "limits.json"), encoding="utf-8") as _limits:
    LIMITS = json.load(_limits)

PROJECT = """\
cmake_minimum_required(VERSION 3.25)
project(Scratch NONE)
enable_testing()
include("{rig}/KitBootTest.cmake")
"""


class ScratchProject(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kit-boot-test-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.source = os.path.join(self.folder, "source")
        self.build = os.path.join(self.folder, "build")
        for name, text in (("hello.nsh", "echo hello\n"), ("hello.expected", "FS0:\\> echo hello\nhello\n"),
                           ("more.nsh", "echo more\n"), ("more.expected", "FS0:\\> echo more\nmore\n"),
                           ("extra/Other.efi", "MZ")):
            self.file(os.path.join(self.source, name), text)

    def file(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)

    def configure(self, calls):
        self.file(os.path.join(self.source, "CMakeLists.txt"), PROJECT.format(rig=RIG) + calls)
        shutil.rmtree(self.build, ignore_errors=True)
        return subprocess.run([CMAKE, "-S", self.source, "-B", self.build], capture_output=True, text=True,
                              check=False)


class Refusals(ScratchProject):
    def lone_copy(self):
        """A copy of KitBootTest.cmake in a folder of its own."""
        copy = os.path.join(self.folder, "lone", "KitBootTest.cmake")
        if not os.path.isfile(copy):
            os.makedirs(os.path.dirname(copy))
            shutil.copyfile(os.path.join(RIG, "KitBootTest.cmake"), copy)
        return copy

    def test_bad_calls_stop_the_configure(self):
        call = "kit_add_boot_test(NAME demo.Boot.Case {})"
        boot = "COMMANDS hello.nsh EXPECTED hello.expected"
        cases = [
            ("kit_add_boot_test(COMMANDS hello.nsh EXPECTED hello.expected)", "kit_add_boot_test needs NAME"),
            (call.format(f"SPEED fast {boot}"), "unknown arguments SPEED;fast"),
            (call.format(f"FIRMWARE efi {boot}"), "FIRMWARE efi is not one of ovmf, uboot, bochs"),
            (call.format(f"FIRMWARE {boot}"), "FIRMWARE without a value"),
            (call.format(f"CPU tigerlake {boot}"), "CPU is for FIRMWARE bochs only, not ovmf"),
            (call.format(f"FIRMWARE uboot KERNEL Hello {boot}"), "KERNEL is for FIRMWARE ovmf only, not uboot"),
            (call.format(f"FIRMWARE bochs DEVICES e1000 {boot}"), "DEVICES is for FIRMWARE ovmf only, not bochs"),
            (call.format("EXPECTED hello.expected"), "needs COMMANDS <file> and EXPECTED <file>"),
            (call.format("COMMANDS hello.nsh"), "needs COMMANDS <file> and EXPECTED <file>"),
            (call.format("COMMANDS hello.nsh more.nsh EXPECTED hello.expected"), "(COMMANDS: 2, EXPECTED: 1)"),
            (call.format("FIRMWARE uboot COMMANDS hello.nsh more.nsh EXPECTED hello.expected more.expected"),
             "several boots"),
            (call.format("COMMANDS missing.nsh EXPECTED hello.expected"),
             "COMMANDS {source}/missing.nsh does not exist"),
            (call.format("COMMANDS hello.nsh EXPECTED extra"), "EXPECTED {source}/extra does not exist"),
            (call.format(f"{boot} TIMEOUT 0"), "TIMEOUT 0 is not a whole number of seconds above 0"),
            (call.format(f"{boot} TIMEOUT soon"), "TIMEOUT soon is not a whole number"),
            (call.format(f"{boot} IMAGES Hello.bin"), "image Hello.bin is neither a name in KIT_IMAGE_DIR"),
            (call.format(f"{boot} IMAGES ../Hello"), "image ../Hello is neither a name in KIT_IMAGE_DIR"),
            (call.format(f"{boot} DEVICES e1000,netdev=net0"), "the rig boots without a network backend"),
            (call.format(f"FIRMWARE uboot PROTECT Guard {boot}"),
             "PROTECT is for FIRMWARE ovmf or bochs: U-Boot has no CPU protocol"),
            (call.format(f"PROTECT Guard KERNEL Hello {boot}"),
             "PROTECT and KERNEL: OVMF starts the KERNEL image before the shell"),
            (call.format(f"PROTECT Guard Other {boot}"), "PROTECT takes one driver, not Guard;Other"),
            (call.format(f"PROTECT {boot}"), "PROTECT names no driver and KIT_PROTECT_DRIVER is not set"),
            ("kit_add_boot_test(NAME other.Suite.Case COMMANDS hello.nsh EXPECTED more.expected)\n" + call.format(boot),
             "its serial log {build}/Case.serial.log is other.Suite.Case's too"),
            ("set(KIT_RIG_LIMITS /nonexistent/limits.json)\n" + call.format(boot),
             "the rig's limits /nonexistent/limits.json do not exist (set KIT_RIG_LIMITS)"),
            # The file on its own, as if installed without the command.
            (f"include(\"{self.lone_copy()}\")\n" + call.format(f"FIRMWARE uboot TIMEOUT 5 {boot}"),
             "no uefi-kit-run beside {lone} (set KIT_RIG_COMMAND)"),
        ]
        for calls, message in cases:
            with self.subTest(calls=calls):
                result = self.configure(calls)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                said = " ".join(result.stderr.split())
                message = message.format(source=self.source, lone=self.lone_copy(), build=self.build)
                self.assertIn(" ".join(message.split()), said)
                if "NAME demo.Boot.Case" in calls and "KIT_RIG_LIMITS" not in calls:
                    self.assertIn("kit_add_boot_test(demo.Boot.Case):", said)


class GoodCalls(ScratchProject):
    def ctest_tests(self, calls):
        result = self.configure(calls)
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = subprocess.run([CTEST, "--test-dir", self.build, "--show-only=json-v1"], capture_output=True,
                               text=True, check=True)
        tests = {}
        for test in json.loads(shown.stdout)["tests"]:
            properties = {entry["name"]: entry["value"] for entry in test.get("properties", [])}
            tests[test["name"]] = (test["command"], properties)
        return tests

    def test_tests_as_ctest_sees_them(self):
        ovmf_boot, ovmf_store = LIMITS["ovmf"]["boot"], LIMITS["ovmf"]["store"]
        tests = self.ctest_tests(
            "kit_add_boot_test(NAME demo.Boot.Hello COMMANDS hello.nsh EXPECTED hello.expected\n"
            "                  IMAGES Hello extra/Other.efi LABELS demo firmware)\n"
            "set(KIT_IMAGE_DIR ${CMAKE_BINARY_DIR}/elsewhere)\n"
            "kit_add_boot_test(NAME demo.Boot.Twice IMAGES Hello COMMANDS hello.nsh more.nsh\n"
            "                  EXPECTED hello.expected more.expected TIMEOUT 10\n"
            "                  KERNEL Kernel DEVICES e1000,romfile=@IMAGES@/Hello.rom)\n"
            "set(KIT_RIG_COMMAND /usr/bin/env;rig)\n"
            "kit_add_boot_test(NAME UBootHello FIRMWARE uboot COMMANDS hello.nsh EXPECTED hello.expected\n"
            "                  TIMEOUT 7 ARGS --progress)\n"
            "kit_add_boot_test(NAME demo.Boot.Bochs FIRMWARE bochs CPU athlon64_clawhammer\n"
            "                  COMMANDS hello.nsh EXPECTED hello.expected)\n"
            "kit_add_boot_test(NAME demo.Boot.Guarded IMAGES Hello COMMANDS hello.nsh EXPECTED hello.expected\n"
            "                  PROTECT Guard TIMEOUT 9)\n"
            "set(KIT_PROTECT_DRIVER extra/Other.efi)\n"
            "kit_add_boot_test(NAME demo.Boot.GuardedBochs FIRMWARE bochs COMMANDS hello.nsh\n"
            "                  EXPECTED hello.expected PROTECT)\n")
        source, build = self.source, self.build
        command, properties = tests["demo.Boot.Hello"]
        # Python 3 as CMake finds it, running the launcher beside the file.
        self.assertIn("python3", os.path.basename(command[0]))
        self.assertEqual(command[1:], [
            f"{RIG}/uefi-kit-run", "--firmware", "ovmf", "--name", "demo.Boot.Hello",
            "--timeout", str(ovmf_boot), "--log", f"{build}/Hello.serial.log",
            "--commands", f"{source}/hello.nsh", "--expected", f"{source}/hello.expected",
            f"{build}/images/Hello.efi", f"{source}/extra/Other.efi", "--vars-cache", f"{build}/ovmf-vars"])
        self.assertEqual(properties["TIMEOUT"], ovmf_boot + 2 * ovmf_store + 60)
        self.assertEqual(properties["LABELS"], ["demo", "firmware"])
        self.assertEqual(properties["REQUIRED_FILES"], [f"{build}/images/Hello.efi", f"{source}/extra/Other.efi"])

        command, properties = tests["demo.Boot.Twice"]
        images = f"{build}/elsewhere"
        self.assertEqual(command[2:], [
            "--firmware", "ovmf", "--name", "demo.Boot.Twice", "--timeout", "10",
            "--log", f"{build}/Twice.serial.log", "--commands", f"{source}/hello.nsh",
            "--expected", f"{source}/hello.expected", "--boot", f"{source}/more.nsh", f"{source}/more.expected",
            "--device", f"e1000,romfile={images}/Hello.rom", f"{images}/Hello.efi",
            "--kernel", f"{images}/Kernel.efi", "--vars-cache", f"{build}/ovmf-vars"])
        self.assertEqual(properties["TIMEOUT"], 2 * 10 + 2 * ovmf_store + 60)
        self.assertEqual(properties["REQUIRED_FILES"],
                         [f"{images}/Hello.rom", f"{images}/Hello.efi", f"{images}/Kernel.efi"])

        command, properties = tests["UBootHello"]
        self.assertEqual(command, [
            "/usr/bin/env", "rig", "--firmware", "uboot", "--name", "UBootHello", "--timeout", "7",
            "--log", f"{build}/UBootHello.serial.log", "--commands", f"{source}/hello.nsh",
            "--expected", f"{source}/hello.expected", "--progress"])
        self.assertEqual(properties["TIMEOUT"], 7 + 30)
        self.assertNotIn("LABELS", properties)

        command, properties = tests["demo.Boot.Bochs"]
        self.assertEqual(command[2:], [
            "--firmware", "bochs", "--name", "demo.Boot.Bochs", "--timeout", str(LIMITS["bochs"]["boot"]),
            "--log", f"{build}/Bochs.serial.log", "--commands", f"{source}/hello.nsh",
            "--expected", f"{source}/hello.expected", "--cpu", "athlon64_clawhammer"])
        self.assertEqual(properties["TIMEOUT"], LIMITS["bochs"]["boot"] + 30)

        # PROTECT names its driver as IMAGES do, or takes KIT_PROTECT_DRIVER's.
        command, properties = tests["demo.Boot.Guarded"]
        self.assertEqual(command[command.index("--protect") + 1], f"{images}/Guard.efi")
        self.assertEqual(properties["REQUIRED_FILES"], [f"{images}/Hello.efi", f"{images}/Guard.efi"])
        command, properties = tests["demo.Boot.GuardedBochs"]
        self.assertEqual(command[-2:], ["--protect", f"{source}/extra/Other.efi"])
        self.assertEqual(properties["REQUIRED_FILES"], [f"{source}/extra/Other.efi"])

    def test_limits_come_from_kit_rig_limits(self):
        limits = os.path.join(self.folder, "limits.json")
        self.file(limits, json.dumps({"ovmf": {"boot": 11, "store": 13}, "uboot": {"boot": 5}}))
        tests = self.ctest_tests(
            f"set(KIT_RIG_LIMITS {limits})\n"
            "kit_add_boot_test(NAME demo.Boot.Ovmf COMMANDS hello.nsh EXPECTED hello.expected)\n"
            "kit_add_boot_test(NAME demo.Boot.UBoot FIRMWARE uboot COMMANDS hello.nsh EXPECTED hello.expected)\n")
        command, properties = tests["demo.Boot.Ovmf"]
        self.assertEqual(command[command.index("--timeout") + 1], "11")
        self.assertEqual(properties["TIMEOUT"], 11 + 2 * 13 + 60)
        command, properties = tests["demo.Boot.UBoot"]
        self.assertEqual(command[command.index("--timeout") + 1], "5")
        self.assertEqual(properties["TIMEOUT"], 5 + 30)

    def test_the_command_takes_the_arguments_it_is_given(self):
        """Each firmware's test, with every keyword of its own, run by ctest:
        uefi-kit-run takes the command line (it gets as far as the missing
        firmware, not a usage error)."""
        image = os.path.join(self.source, "extra", "Other.efi")
        self.ctest_tests(
            "kit_add_boot_test(NAME demo.Boot.Ovmf IMAGES extra/Other.efi COMMANDS hello.nsh more.nsh\n"
            "                  EXPECTED hello.expected more.expected TIMEOUT 10 LABELS demo\n"
            f"                  KERNEL {image} DEVICES e1000,romfile={image} ARGS --progress)\n"
            "kit_add_boot_test(NAME demo.Boot.UBoot FIRMWARE uboot IMAGES extra/Other.efi COMMANDS hello.nsh\n"
            "                  EXPECTED hello.expected)\n"
            "kit_add_boot_test(NAME demo.Boot.Bochs FIRMWARE bochs CPU tigerlake IMAGES extra/Other.efi\n"
            "                  COMMANDS hello.nsh EXPECTED hello.expected PROTECT extra/Other.efi)\n")
        environ = dict(os.environ, OVMF_CODE="/nonexistent/CODE.fd", UBOOT_ROM="/nonexistent/u-boot.rom",
                       BOCHS_OVMF="/nonexistent/OVMF.fd")
        environ.pop("PYTHONPATH", None)
        result = subprocess.run([CTEST, "--test-dir", self.build, "--output-on-failure"], env=environ,
                                capture_output=True, text=True, check=False)
        self.assertNotEqual(result.returncode, 0)
        for what in ("OVMF firmware at /nonexistent/CODE.fd", "U-Boot firmware at /nonexistent/u-boot.rom",
                     "OVMF firmware for Bochs at /nonexistent/OVMF.fd"):
            self.assertIn(f"uefi-kit-run: no {what} (from ", result.stdout)
        self.assertNotIn("error:", result.stdout)
        self.assertIn("0% tests passed, 3 tests failed out of 3", result.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cmake", default=CMAKE)
    parser.add_argument("--ctest", default=CTEST)
    options, rest = parser.parse_known_args()
    CMAKE, CTEST = options.cmake, options.ctest
    unittest.main(argv=[sys.argv[0], *rest])
