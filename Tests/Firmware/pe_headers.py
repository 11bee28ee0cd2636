#!/usr/bin/env python3
"""Check an EFI image's headers with llvm-readobj: x86-64 machine, PE32+ optional
header, and the subsystem the module type asks for.

    pe_headers.py --readobj llvm-readobj --subsystem EFI_BOOT_SERVICE_DRIVER Quellan.efi
"""

import argparse
import re
import subprocess
import sys

SUBSYSTEMS = ("EFI_APPLICATION", "EFI_BOOT_SERVICE_DRIVER", "EFI_RUNTIME_DRIVER")


def header_fields(readobj, image):
    """The fields of llvm-readobj --file-headers that the check needs."""
    output = subprocess.run([readobj, "--file-headers", image], check=True,
                            capture_output=True, text=True).stdout
    fields = {}
    for key in ("Format", "Machine", "Magic", "Subsystem"):
        match = re.search(rf"^\s*{key}: (.*)$", output, re.MULTILINE)
        fields[key] = match.group(1).strip() if match else "(missing)"
    return fields


def problems(fields, subsystem):
    wanted = {
        "Machine": "IMAGE_FILE_MACHINE_AMD64 (0x8664)",
        "Magic": "0x20B",  # PE32+
        "Subsystem": f"IMAGE_SUBSYSTEM_{subsystem} ",
    }
    found = []
    for key, value in wanted.items():
        if not (fields[key] + " ").startswith(value):
            found.append(f"{key}: {fields[key]}, expected {value.strip()}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--readobj", default="llvm-readobj")
    parser.add_argument("--subsystem", required=True, choices=SUBSYSTEMS)
    parser.add_argument("image")
    args = parser.parse_args()
    try:
        fields = header_fields(args.readobj, args.image)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"FAIL {args.image}: llvm-readobj could not read it: {error}", file=sys.stderr)
        return 1
    found = problems(fields, args.subsystem)
    for problem in found:
        print(f"FAIL {args.image}: {problem}", file=sys.stderr)
    if not found:
        print(f"{args.image}: {fields['Machine']}, PE32+ ({fields['Magic']}), {fields['Subsystem']}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
