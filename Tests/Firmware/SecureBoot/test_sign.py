#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of scripts/sign with keys made here by openssl (no boot).

What it signs keeps its name, lands in --out and verifies against the
certificate; each error (missing key, a key that is not the certificate's, an
input that is not an x86-64 PE32+ image or is cut short, a signed image
without --replace or --append, a signature that does not verify) ends with a
non-zero status, a message naming the cause, and no signed file for the image.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def make_pair(folder, name):
    key = os.path.join(folder, f"{name}.key")
    cert = os.path.join(folder, f"{name}.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-subj", f"/CN={name} test key/", "-days", "2"], check=True, capture_output=True)
    return key, cert


class Sign(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="sign-test-keys-")
        cls.key, cls.cert = make_pair(cls.keys, "ours")
        cls.other_key, cls.other_cert = make_pair(cls.keys, "other")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="sign-test-")
        self.out = os.path.join(self.work, "signed")
        self.image = os.path.join(self.work, "Borvik.efi")
        shutil.copyfile(ARGS.image, self.image)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def sign(self, *arguments, env=None):
        return subprocess.run([ARGS.sign, *arguments], capture_output=True, text=True, env=env)

    def test_signed_image_keeps_its_name_and_verifies(self):
        with open(self.image, "rb") as file:
            unsigned = file.read()
        result = self.sign("--key", self.key, "--cert", self.cert, "--out", self.out, self.image)
        self.assertEqual(result.returncode, 0, result.stderr)
        signed = os.path.join(self.out, "Borvik.efi")
        self.assertIn(f"signed {self.image} -> {signed}", result.stdout)
        self.assertIn("ours test key", result.stdout)
        self.assertEqual(os.listdir(self.out), ["Borvik.efi"])
        ours = subprocess.run(["sbverify", "--cert", self.cert, signed], capture_output=True)
        self.assertEqual(ours.returncode, 0, ours)
        other = subprocess.run(["sbverify", "--cert", self.other_cert, signed], capture_output=True)
        self.assertNotEqual(other.returncode, 0)
        with open(self.image, "rb") as file:
            self.assertEqual(file.read(), unsigned, "the input image was changed")

    def test_defaults_are_the_shipped_images_of_build_dir(self):
        build = os.path.join(self.work, "build")
        images = os.path.join(build, "images")
        os.makedirs(images)
        names = ["Quellan.efi", "Vornak.efi", "Borvik.efi"]
        for name in names + ["VornakLauncher.efi"]:
            shutil.copyfile(ARGS.image, os.path.join(images, name))
        result = self.sign("--key", self.key, "--cert", self.cert, env=dict(os.environ, BUILD_DIR=build))
        self.assertEqual(result.returncode, 0, result.stderr)
        signed = os.path.join(images, "signed")
        self.assertEqual(sorted(os.listdir(signed)), sorted(names))
        for name in names:
            self.assertIn(f"signed {os.path.join(images, name)} -> {os.path.join(signed, name)}", result.stdout)
        missing = self.sign("--key", self.key, "--cert", self.cert,
                            env=dict(os.environ, BUILD_DIR=os.path.join(self.work, "unbuilt")))
        self.assertEqual(missing.returncode, 1)
        self.assertIn("build the images first", missing.stderr)

    def test_errors_are_named_and_leave_nothing(self):
        missing = os.path.join(self.work, "missing.key")
        cases = [
            ("no key", ["--cert", self.cert], 2, "--key KEY is required"),
            ("missing key", ["--key", missing, "--cert", self.cert], 1, f"key not found or not readable: {missing}"),
            ("key of another certificate", ["--key", self.other_key, "--cert", self.cert], 1,
             f"the key {self.other_key} does not belong to the certificate {self.cert}"),
            ("certificate given as key", ["--key", self.cert, "--cert", self.cert], 1, "not a PEM private key"),
            ("key given as certificate", ["--key", self.key, "--cert", self.key], 1, "not a PEM X.509 certificate"),
        ]
        for what, arguments, status, message in cases:
            with self.subTest(what):
                result = self.sign(*arguments, "--out", self.out, self.image)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "Borvik.efi")))

    def test_input_that_is_not_a_pe_image_is_refused(self):
        with open(self.image, "rb") as file:
            image = file.read()
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        cases = [
            ("MzOnly.efi", b"MZ" + bytes(200),
             "it is not a PE image: its PE header offset 0x0 lies inside its DOS header"),
            ("Text.efi", b"not an image\n", "it is not a PE image: no MZ signature"),
            # Headers whole, code cut off: sbsign signed it before.
            ("Cut.efi", image[:1024], "it is cut short: its section .text ends at byte"),
            # sbsign refused it with its own "Invalid a.out machine type".
            ("Pe32.efi", image[:pe + 24] + struct.pack("<H", 0x10B) + image[pe + 26:],
             "it is not PE32+: its optional header magic is 0x10B (PE32), not 0x20B"),
            ("I386.efi", image[:pe + 4] + struct.pack("<H", 0x14C) + image[pe + 6:],
             "it is built for machine type 0x014C, not x86-64 (0x8664)"),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                path = os.path.join(self.work, name)
                with open(path, "wb") as file:
                    file.write(data)
                result = self.sign("--key", self.key, "--cert", self.cert, "--out", self.out, self.image, path)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.startswith(f"sign: not an x86-64 PE32+ EFI image: {path} ({reason}"),
                                result.stderr)
                self.assertTrue(result.stderr.endswith(")\n"), result.stderr)
                # Checked before anything is signed: not even the good image.
                self.assertFalse(os.path.exists(os.path.join(self.out, "Borvik.efi")))

    def signatures(self, path):
        """The issuers of the image's signatures, in order (sbverify --list)."""
        listing = subprocess.run(["sbverify", "--list", path], capture_output=True, text=True, check=True).stdout
        return re.findall(r"^image signature issuers:\n - /CN=(\w+) test key$", listing, re.MULTILINE)

    def test_signed_image_is_signed_again_only_as_asked(self):
        first = os.path.join(self.work, "first")
        result = self.sign("--key", self.key, "--cert", self.cert, "--out", first, self.image)
        self.assertEqual(result.returncode, 0, result.stderr)
        signed = os.path.join(first, "Borvik.efi")
        self.assertEqual(self.signatures(signed), ["ours"])
        with open(signed, "rb") as file:
            before = file.read()
        cases = [
            ([], 1, f"sign: {signed} is signed already (1 signature): give --replace to sign it with this key "
                    "alone, or --append to add this signature to the one it has", None),
            (["--replace"], 0, "", ["other"]),
            (["--append"], 0, "", ["ours", "other"]),
            (["--replace", "--append"], 2, "sign: give --replace or --append, not both", None),
        ]
        for options, status, message, issuers in cases:
            with self.subTest(options=options):
                out = os.path.join(self.work, "again" + "".join(options))
                result = self.sign("--key", self.other_key, "--cert", self.other_cert, "--out", out,
                                   *options, signed)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                if issuers is None:
                    self.assertFalse(os.path.exists(os.path.join(out, "Borvik.efi")))
                else:
                    self.assertEqual(self.signatures(os.path.join(out, "Borvik.efi")), issuers)
                with open(signed, "rb") as file:
                    self.assertEqual(file.read(), before, "the input image was changed")

    def test_out_that_is_no_folder_and_targets_that_are_no_files_are_left_alone(self):
        existing = os.path.join(self.work, "existing")
        with open(existing, "w") as file:
            file.write("a file\n")
        result = self.sign("--key", self.key, "--cert", self.cert, "--out", existing, self.image)
        self.assertEqual((result.returncode, result.stderr), (1, f"sign: --out {existing} is not a directory\n"))
        with open(existing) as file:
            self.assertEqual(file.read(), "a file\n")
        os.makedirs(self.out)
        for what in ("directory", "link"):
            with self.subTest(what):
                target = os.path.join(self.out, "Borvik.efi")
                if what == "directory":
                    os.mkdir(target)
                else:
                    os.symlink(existing, target)
                result = self.sign("--key", self.key, "--cert", self.cert, "--out", self.out, self.image)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"sign: {target} is not a regular file; it is left alone", result.stderr)
                self.assertEqual(os.listdir(self.out), ["Borvik.efi"])
                if what == "directory":
                    self.assertEqual(os.listdir(target), [])
                    os.rmdir(target)
                else:
                    self.assertEqual(os.readlink(target), existing)

    def test_out_that_holds_an_input_is_refused(self):
        with open(self.image, "rb") as file:
            unsigned = file.read()
        os.makedirs(self.out)
        other = os.path.join(self.out, "Vornak.efi")
        shutil.copyfile(ARGS.image, other)
        link = os.path.join(self.work, "link to work")
        os.symlink(self.work, link)
        cases = [
            ("the image's folder", self.work, self.image),
            ("the same folder through ..", os.path.join(self.out, ".."), self.image),
            ("the same folder through a link", link, self.image),
            ("the folder of the second image", self.out, other),
        ]
        for name, out, held in cases:
            with self.subTest(name):
                result = self.sign("--key", self.key, "--cert", self.cert, "--out", out, self.image, other)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"sign: --out {out} holds {held} itself: the signed image would replace it",
                              result.stderr)
                with open(self.image, "rb") as file:
                    self.assertEqual(file.read(), unsigned, "the input image was changed")
                self.assertEqual(sorted(os.listdir(self.work)), ["Borvik.efi", "link to work", "signed"])
                self.assertEqual(os.listdir(self.out), ["Vornak.efi"])

    def test_input_that_is_a_link_to_a_file_in_out_is_refused(self):
        with open(self.image, "rb") as file:
            unsigned = file.read()
        os.makedirs(self.out)
        held = os.path.join(self.out, "Borvik.efi")
        shutil.copyfile(ARGS.image, held)
        cases = [
            ("a symbolic link of the same name", os.symlink, "Borvik.efi"),
            ("a symbolic link of another name", os.symlink, "Other.efi"),
            ("a hard link of the same name", os.link, "Borvik.efi"),
            ("a hard link of another name", os.link, "Other.efi"),
        ]
        for name, make_link, link_name in cases:
            with self.subTest(name):
                links = os.path.join(self.work, "links")
                shutil.rmtree(links, ignore_errors=True)
                os.makedirs(links)
                shutil.copyfile(ARGS.image, held)
                link = os.path.join(links, link_name)
                make_link(held, link)
                result = self.sign("--key", self.key, "--cert", self.cert, "--out", self.out, link)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"sign: {link} is {held} (a link to a file in --out {self.out}): the signed image "
                              "would replace it", " ".join(result.stderr.split()))
                with open(held, "rb") as file:
                    self.assertEqual(file.read(), unsigned, "the file in --out was changed")
                self.assertEqual(sorted(os.listdir(self.out)), ["Borvik.efi"])

    def test_out_that_does_not_exist_and_is_named_like_an_image_is_refused(self):
        for name in ("Borvik.efi", "SIGNED.EFI"):
            with self.subTest(name):
                out = os.path.join(self.work, name if name != "Borvik.efi" else os.path.join("new", name))
                result = self.sign("--key", self.key, "--cert", self.cert, "--out", out, self.image)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"sign: --out {out} names the folder the signed images go to", result.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(os.path.join(self.work, "new")))
        # A folder of that name that exists is a folder like any other.
        folder = os.path.join(self.work, "images.efi")
        os.mkdir(folder)
        result = self.sign("--key", self.key, "--cert", self.cert, "--out", folder, self.image)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(folder), ["Borvik.efi"])

    def test_signed_image_keeps_the_permissions_of_its_input(self):
        for mode in (0o755, 0o640, 0o600):
            with self.subTest(oct(mode)):
                os.chmod(self.image, mode)
                out = os.path.join(self.work, f"signed-{mode:o}")
                result = self.sign("--key", self.key, "--cert", self.cert, "--out", out, self.image)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(oct(os.stat(os.path.join(out, "Borvik.efi")).st_mode & 0o7777), oct(mode))

    def test_failed_verification_is_an_error(self):
        # An sbverify that rejects every signature stands for one that finds
        # the signed image broken.
        tools = os.path.join(self.work, "tools")
        os.mkdir(tools)
        fake = os.path.join(tools, "sbverify")
        with open(fake, "w") as file:
            file.write("#!/bin/sh\necho 'Signature verification failed'\nexit 1\n")
        os.chmod(fake, 0o755)
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
        result = self.sign("--key", self.key, "--cert", self.cert, "--out", self.out, self.image, env=env)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"the signature of {self.image} does not verify against {self.cert}", result.stderr)
        self.assertIn("Signature verification failed", result.stderr)
        self.assertEqual(os.listdir(self.out), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--sign", required=True)
    parser.add_argument("--image", required=True, help="an unsigned EFI image to sign")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
