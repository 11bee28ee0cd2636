# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the rig's command, uefi-kit-run (Rig/uefi-kit-run, Rig/kit_run.py),
with no boot: its usage errors, --help, the refusal when a firmware's files
or programs are missing, and the launcher's search for the packages in the
source tree and in an installed prefix.

The command runs as a user runs it: the launcher as a program, from another
folder, without PYTHONPATH. The firmware's files are pointed at paths that do
not exist, so that no case here can boot."""

import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

from Rig import bochs_run, kit_run, ovmf_machine, uboot_run

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAUNCHER = os.path.join(ROOT, "Rig", "uefi-kit-run")

NOWHERE = "/nonexistent/uefi-kit-run-test"


def command_environment(**variables):
    """This process's environment without PYTHONPATH and with every firmware
    file at a path that does not exist, then variables."""
    environ = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    environ.update(OVMF_CODE=f"{NOWHERE}/CODE.fd", OVMF_VARS=f"{NOWHERE}/VARS.fd",
                   UBOOT_ROM=f"{NOWHERE}/u-boot.rom", BOCHS_OVMF=f"{NOWHERE}/OVMF.fd")
    environ.update(variables)
    return environ


def run_command(arguments, cwd, launcher=LAUNCHER, **variables):
    return subprocess.run([launcher, *arguments], cwd=cwd, env=command_environment(**variables),
                          capture_output=True, text=True, check=False)


class CommandTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kit-run-test-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.script = self.file("hello.nsh", "echo hello\n")
        self.expected = self.file("hello.expected", "FS0:\\> echo hello\nhello\n")
        self.image = self.file("Hello.efi", "MZ")

    def file(self, name, text):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path


class UsageErrors(CommandTest):
    def test_bad_usage_is_refused_naming_the_argument(self):
        script = ["--commands", self.script]
        other_image = self.file("other/Hello.efi", "MZ")
        cases = [
            (["--frobnicate", *script], "--frobnicate"),
            (["--firmware", "efi", *script], "--firmware"),
            (["--expected", self.expected], "--commands"),
            (["--commands", "missing.nsh"], "--commands: no such file: missing.nsh"),
            ([*script, "--expected", "missing.expected"], "--expected: no such file: missing.expected"),
            ([*script, "Missing.efi"], "IMAGE: no such file: Missing.efi"),
            ([*script, self.image, other_image], "IMAGE"),
            ([*script, "--boot", self.script, "missing.expected"], "--boot: no such file: missing.expected"),
            ([*script, "--kernel", "Missing.efi"], "--kernel: no such file: Missing.efi"),
            ([*script, "--cpu", "tigerlake"], "--cpu"),
            (["--firmware", "uboot", "--cpu", "tigerlake", *script], "--cpu"),
            (["--firmware", "uboot", "--vars-cache", self.folder, *script], "--vars-cache"),
            (["--firmware", "bochs", "--kernel", self.image, *script], "--kernel"),
            (["--firmware", "bochs", "--device", "e1000", *script], "--device"),
            (["--firmware", "uboot", "--boot", self.script, self.expected, *script], "--boot"),
            ([*script, "--device", "e1000,netdev=net0"], "--device"),
            ([*script, "--timeout", "0"], "--timeout"),
            ([*script, "--timeout", "soon"], "--timeout"),
            ([*script, "--log", os.path.join(self.folder, "no", "such", "boot.log")], "--log"),
            ([*script, "--log", self.folder], "--log"),
            ([*script, "--vars-cache", self.image], "--vars-cache"),
            ([*script, "--name", " "], "--name"),
            (["--firmware", "uboot", *script, "--protect", self.image],
             "--protect: U-Boot has no CPU protocol, so no protection driver can take the page-fault vector"),
            ([*script, "--kernel", self.image, "--protect", self.image],
             "--protect: not with --kernel: OVMF starts that image before the shell"),
        ]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                result = run_command(arguments, self.folder)
                self.assertEqual(result.returncode, 2, result.stderr)
                last = result.stderr.splitlines()[-1]
                self.assertTrue(last.startswith("uefi-kit-run: error: "), result.stderr)
                self.assertIn(named, last)
                self.assertEqual(result.stdout, "")

    def test_help(self):
        result = run_command(["--help"], self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertTrue(result.stdout.startswith("usage: uefi-kit-run "), result.stdout)
        for option in ("--firmware ovmf|uboot|bochs", "--cpu MODEL", "--commands FILE", "--expected FILE",
                       "--vars-cache DIR", "IMAGE", "OVMF_CODE", "UBOOT_ROM", "BOCHS_OVMF", "Exit status",
                       "--protect [DRIVER]", "$KIT_PROTECT_DRIVER", "NX_COMPAT", "trailing blanks do not count"):
            self.assertIn(option, " ".join(result.stdout.split()))


class MissingFirmware(CommandTest):
    def test_command_refuses_in_one_sentence(self):
        present = self.file("present.fd", "")
        cases = [
            ("ovmf", {}, f"no OVMF firmware at {NOWHERE}/CODE.fd (from OVMF_CODE): point OVMF_CODE at one, "
                         "or unset it to use Debian's ovmf package."),
            ("ovmf", {"OVMF_CODE": present}, f"no OVMF variable store template at {NOWHERE}/VARS.fd (from "
                                             "OVMF_VARS): point OVMF_VARS at one, or unset it to use Debian's "
                                             "ovmf package."),
            ("uboot", {}, f"no U-Boot firmware at {NOWHERE}/u-boot.rom (from UBOOT_ROM): point UBOOT_ROM at one, "
                          "or unset it to use Debian's u-boot-qemu package."),
            ("bochs", {}, f"no OVMF firmware for Bochs at {NOWHERE}/OVMF.fd (from BOCHS_OVMF): point BOCHS_OVMF "
                          "at one, or unset it to use Debian's ovmf package."),
        ]
        for firmware, variables, sentence in cases:
            with self.subTest(firmware=firmware, variables=variables):
                result = run_command(["--firmware", firmware, "--commands", self.script, "--expected",
                                      self.expected, self.image], self.folder, **variables)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr, f"uefi-kit-run: {sentence}\n")
                self.assertEqual(result.stdout, "")

    def test_protection_driver_refused_in_one_sentence(self):
        """With the firmware there, a protection driver that is not named,
        missing or no driver is refused before any boot; a good one is handed
        to the runner by its path."""
        present = self.file("present.fd", "")
        programs = self.programs_except(None)
        firmware = dict(OVMF_CODE=present, OVMF_VARS=present, PATH=programs + os.pathsep + os.environ["PATH"])
        missing = os.path.join(self.folder, "Missing.efi")
        cases = [
            ([], {}, "no protection driver named: give --protect DRIVER, or set KIT_PROTECT_DRIVER to one (e.g. "
                     "the kit's test image Protect.efi)."),
            ([], {"KIT_PROTECT_DRIVER": missing}, f"no protection driver at {missing} (from KIT_PROTECT_DRIVER)."),
            ([self.image], {}, f"{self.image} is not a PE32+ image, so it cannot be the protection driver (an image "
                               "to boot goes before --protect, or write --protect=DRIVER)."),
        ]
        for driver, variables, sentence in cases:
            with self.subTest(driver=driver, variables=variables):
                environ = dict(firmware, **dict({"KIT_PROTECT_DRIVER": ""}, **variables))
                result = run_command(["--commands", self.script, "--protect", *driver], self.folder, **environ)
                self.assertEqual((result.returncode, result.stderr, result.stdout), (2, f"uefi-kit-run: {sentence}\n",
                                                                                     ""))
        args = kit_run.new_parser().parse_intermixed_args(["--commands", "x.nsh", "--protect=D.efi", "A.efi"])
        self.assertEqual((args.protect, args.images), ("D.efi", ["A.efi"]))
        self.assertEqual(kit_run.runner_arguments(args)[-2:], ["--protect", "D.efi"])

    def programs_except(self, missing):
        """A folder for PATH holding every program a firmware needs (empty
        stand-ins) but missing."""
        folder = tempfile.mkdtemp(dir=self.folder)
        for program in ("qemu-system-x86_64", "swtpm", "bochs"):
            if program != missing:
                with open(os.path.join(folder, program), "w", encoding="utf-8"):
                    pass
                os.chmod(os.path.join(folder, program), 0o755)
        return folder

    def test_default_paths_name_the_package(self):
        """Without the variables the sentence names the rig's own default path
        (the runners' constants, patched here) and the Debian package."""
        present = self.file("present.fd", "")
        cases = [
            ("ovmf", "code", "no OVMF firmware at {path}: install Debian's ovmf package."),
            ("ovmf", "vars", "no OVMF variable store template at {path}: install Debian's ovmf package."),
            ("ovmf", "swtpm", "no swtpm on the PATH: install Debian's swtpm package."),
            ("ovmf", "qemu-system-x86_64", "no qemu-system-x86_64 on the PATH: install Debian's qemu-system-x86 "
                                           "package."),
            ("uboot", "rom", "no U-Boot firmware at {path}: install Debian's u-boot-qemu package."),
            ("bochs", "firmware", "no OVMF firmware for Bochs at {path}: install Debian's ovmf package."),
            ("bochs", "vga", "no VGA ROM for Bochs at {path}: install Debian's vgabios package."),
            ("bochs", "bochs", "no bochs on the PATH: install Debian's bochs package."),
            ("ovmf", None, None),
            ("uboot", None, None),
            ("bochs", None, None),
        ]
        for firmware, missing, sentence in cases:
            with self.subTest(firmware=firmware, missing=missing):
                path = f"{NOWHERE}/{missing}"
                names = ("code", "vars", "rom", "firmware", "vga")
                files = {name: path if name == missing else present for name in names}
                with mock.patch.object(ovmf_machine, "DEFAULT_CODE", files["code"]), \
                        mock.patch.object(ovmf_machine, "DEFAULT_VARS", files["vars"]), \
                        mock.patch.object(uboot_run, "DEFAULT_ROM", files["rom"]), \
                        mock.patch.object(bochs_run, "DEFAULT_FIRMWARE", files["firmware"]), \
                        mock.patch.object(bochs_run, "VGA_ROM", files["vga"]):
                    said = kit_run.missing_firmware(firmware, {"PATH": self.programs_except(missing)})
                self.assertEqual(said, sentence.format(path=path) if sentence else None)


class Launcher(CommandTest):
    """The launcher finds the packages beside itself in the source tree, or
    in <prefix>/share/uefi-module-kit/python for <prefix>/bin/uefi-kit-run."""

    def launcher_functions(self):
        namespace = {"__name__": "launcher", "__file__": LAUNCHER}
        with open(LAUNCHER, encoding="utf-8") as source:
            exec(compile(source.read(), LAUNCHER, "exec"), namespace)
        return namespace

    def layout(self, *files):
        root = tempfile.mkdtemp(dir=self.folder)
        for name in files:
            self.file(os.path.join(root, name), "")
        return root

    def test_import_roots_of_each_layout(self):
        import_roots = self.launcher_functions()["import_roots"]
        kit = self.layout("Rig/kit_run.py", "Kit/Tools/__init__.py")
        old = self.layout("Rig/kit_run.py", "Tools/__init__.py")
        prefix = self.layout("bin/uefi-kit-run", "share/uefi-module-kit/python/Rig/kit_run.py",
                             "share/uefi-module-kit/python/Tools/__init__.py")
        stray = self.layout("bin/uefi-kit-run", "Rig/kit_run.py")
        cases = [
            (os.path.join(kit, "Rig"), [kit, os.path.join(kit, "Kit")]),
            (os.path.join(old, "Rig"), [old]),
            (os.path.join(prefix, "bin"), [os.path.join(prefix, "share", "uefi-module-kit", "python")]),
            (os.path.join(stray, "bin"), None),
        ]
        for here, roots in cases:
            with self.subTest(here=here):
                self.assertEqual(import_roots(here), roots)

    def test_an_installed_protection_driver_is_the_default(self):
        # --protect without a driver loads the one installed beside the
        # command; the source tree has none (its build makes it).
        installed_protect_driver = self.launcher_functions()["installed_protect_driver"]
        prefix = self.layout("bin/uefi-kit-run", "share/uefi-module-kit/Protect.efi")
        bare = self.layout("bin/uefi-kit-run")
        kit = self.layout("Rig/kit_run.py", "Kit/Tools/__init__.py")
        cases = [
            (os.path.join(prefix, "bin"), os.path.join(prefix, "share", "uefi-module-kit", "Protect.efi")),
            (os.path.join(bare, "bin"), None),
            (os.path.join(kit, "Rig"), None),
        ]
        for here, driver in cases:
            with self.subTest(here=here):
                self.assertEqual(installed_protect_driver(here), driver)

    def test_installed_command_runs_from_its_prefix(self):
        """A copy laid out as the install lays it out runs, through a symbolic
        link too, with the source tree out of reach (no PYTHONPATH, another
        folder, the launcher's folder not an import root)."""
        prefix = os.path.join(self.folder, "prefix")
        python = os.path.join(prefix, "share", "uefi-module-kit", "python")
        tools = os.path.join(ROOT, "Kit", "Tools")
        if not os.path.isdir(tools):
            tools = os.path.join(ROOT, "Tools")
        shutil.copytree(os.path.join(ROOT, "Rig"), os.path.join(python, "Rig"),
                        ignore=shutil.ignore_patterns("__pycache__", "Simulator", "uefi-kit-run", "*.cmake"))
        shutil.copytree(tools, os.path.join(python, "Tools"), ignore=shutil.ignore_patterns("__pycache__"))
        os.makedirs(os.path.join(prefix, "bin"))
        installed = os.path.join(prefix, "bin", "uefi-kit-run")
        shutil.copy2(LAUNCHER, installed)
        # A module in bin/ named like one of the standard library's is not
        # what the command imports.
        self.file(os.path.join(prefix, "bin", "argparse.py"), "raise SystemExit('argparse imported from bin/')\n")
        link = os.path.join(self.folder, "uefi-kit-run")
        os.symlink(installed, link)
        for launcher in (installed, link):
            with self.subTest(launcher=launcher):
                result = run_command(["--firmware", "uboot", "--commands", self.script], self.folder, launcher)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr, f"uefi-kit-run: no U-Boot firmware at {NOWHERE}/u-boot.rom (from "
                                 "UBOOT_ROM): point UBOOT_ROM at one, or unset it to use Debian's u-boot-qemu "
                                 "package.\n")
        # Without its packages the launcher says where it looked.
        shutil.rmtree(python)
        result = run_command(["--help"], self.folder, installed)
        self.assertEqual(result.returncode, 2)
        self.assertIn(python, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


if __name__ == "__main__":
    unittest.main()
