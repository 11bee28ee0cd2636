#!/usr/bin/env python3
"""Tests of scripts/sign with keys made here by openssl (no boot).

What it signs keeps its name, lands in --out and verifies against the
certificate; each error (missing key, a key that is not the certificate's, an
input that is not a PE image, a signature that does not verify) ends with a
non-zero status, a message naming the cause, and no signed file for the image.
"""

import argparse
import os
import shutil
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
        mz_only = os.path.join(self.work, "MzOnly.efi")
        with open(mz_only, "wb") as file:
            file.write(b"MZ" + bytes(200))
        text = os.path.join(self.work, "Text.efi")
        with open(text, "w") as file:
            file.write("not an image\n")
        for path in (mz_only, text):
            with self.subTest(os.path.basename(path)):
                result = self.sign("--key", self.key, "--cert", self.cert, "--out", self.out, self.image, path)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"not an x86-64 PE32+ EFI image: {path}", result.stderr)
                # Checked before anything is signed: not even the good image.
                self.assertFalse(os.path.exists(os.path.join(self.out, "Borvik.efi")))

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
