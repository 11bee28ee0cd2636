#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Prepares the images of the Secure Boot firmware tests, in the build tree.

Signs the given images with Debian's snakeoil test key through scripts/sign
into OUT/signed/, then writes OUT/tampered/<first image>: its signed copy with
one byte of its code (.text) changed, which must no longer verify. With
--rom-tool, also OUT/signed/<first image stem>.rom, the signed first image
packed as a PCI option ROM (a signed ROM holds a signed EFI image), and
OUT/tampered/<first image stem>.rom, packed from a signed copy with one byte
of its DOS stub changed instead: this OVMF runs option ROMs whatever their
signature, and a broken code byte would make what the dispatched driver does
depend on where that byte falls; the stub is covered by the signature and
never run.

The snakeoil key is a published test key (its passphrase is "snakeoil"), used
here because Debian's snakeoil variable store enrols its certificate; it is
never a default for real signing. The key is decrypted into a private
temporary folder (mode 0700, files 0600) with the passphrase passed through a
file, so it appears on no command line, and the folder is removed afterwards.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from Tools import pe_image

SNAKEOIL_KEY = "/usr/share/ovmf/PkKek-1-snakeoil.key"
SNAKEOIL_CERT = "/usr/share/ovmf/PkKek-1-snakeoil.pem"
SNAKEOIL_PASSPHRASE = b"snakeoil"


def decrypted_key(private):
    """The snakeoil key without its passphrase, as a 0600 file in private."""
    passphrase = os.path.join(private, "passphrase")
    key = os.path.join(private, "key.pem")
    descriptor = os.open(passphrase, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "wb") as file:
        file.write(SNAKEOIL_PASSPHRASE)
    os.close(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    subprocess.run(["openssl", "pkey", "-in", SNAKEOIL_KEY, "-passin", f"file:{passphrase}", "-out", key],
                   check=True)
    return key


def tamper(signed, target, region):
    """A copy of signed with the middle byte of region (".text" or "stub",
    the DOS stub) inverted; it must no longer verify."""
    with open(signed, "rb") as file:
        data = bytearray(file.read())
    image = pe_image.from_bytes(data, signed)
    if region == "stub":
        offset, size = image.dos_stub()
    else:
        offset, size = image.section(region).raw_offset, image.section(region).raw_size
    if size == 0:
        raise ValueError(f"{signed} has no {region} to change")
    data[offset + size // 2] ^= 0xFF
    with open(target, "wb") as file:
        file.write(data)
    # A tampered copy is only worth booting if its signature is broken.
    check = subprocess.run(["sbverify", "--cert", SNAKEOIL_CERT, target], capture_output=True, text=True)
    if check.returncode == 0:
        raise ValueError(f"{target} still verifies after the change")
    print(f"tampered {target} (one {region} byte changed; sbverify: {check.stdout.strip() or check.stderr.strip()})")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sign", required=True, help="scripts/sign")
    parser.add_argument("--out", required=True, help="folder for signed/ and tampered/")
    parser.add_argument("--rom-tool", help="Kit/Tools/option_rom.py, to pack the signed first image")
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()

    # Everything is made in a folder of this run's own, then each file takes
    # its place in OUT/signed/ and OUT/tampered/ at once (a rename): a second
    # test run at once on this build, or a boot reading the files, never sees
    # a folder removed or a file half written.
    os.makedirs(args.out, exist_ok=True)
    run = tempfile.mkdtemp(prefix="prepare-", dir=args.out)
    signed_dir = os.path.join(run, "signed")
    tampered_dir = os.path.join(run, "tampered")
    for folder in (signed_dir, tampered_dir):
        os.makedirs(folder)
    try:
        status = prepare(args, signed_dir, tampered_dir)
        if status == 0:
            for folder in ("signed", "tampered"):
                target = os.path.join(args.out, folder)
                os.makedirs(target, exist_ok=True)
                for made in sorted(os.listdir(os.path.join(run, folder))):
                    os.replace(os.path.join(run, folder, made), os.path.join(target, made))
        return status
    finally:
        shutil.rmtree(run, ignore_errors=True)


def prepare(args, signed_dir, tampered_dir):

    private = tempfile.mkdtemp(prefix="secureboot-key-")
    try:
        key = decrypted_key(private)
        subprocess.run([args.sign, "--key", key, "--cert", SNAKEOIL_CERT, "--out", signed_dir] + args.images,
                       check=True)
    finally:
        shutil.rmtree(private, ignore_errors=True)

    name = os.path.basename(args.images[0])
    stem = os.path.splitext(name)[0]
    try:
        tamper(os.path.join(signed_dir, name), os.path.join(tampered_dir, name), ".text")
        if args.rom_tool:
            stub_tampered = os.path.join(tampered_dir, stem + ".stub.efi")
            tamper(os.path.join(signed_dir, name), stub_tampered, "stub")
    except ValueError as error:
        print(f"prepare_images: {error}", file=sys.stderr)
        return 1
    if args.rom_tool:
        for source in (os.path.join(signed_dir, name), stub_tampered):
            rom = os.path.join(os.path.dirname(source), stem + ".rom")
            subprocess.run([sys.executable, args.rom_tool, "-o", rom, source], check=True)
            print(f"packed {os.path.basename(rom)} from {os.path.basename(source)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
