#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The images-only configure: the preset "images" configures SOURCE into
WORK/build (WORK is removed first) with GoogleTest and Google Benchmark
unavailable to it, builds, and gives exactly the shipped images, their debug
twins and Quellan.rom in WORK/build/images, nothing test-only. Its install
(into WORK/prefix) has the documented layout (layout.py), the images the same
bytes as those of the full build in REFERENCE.

    check_images_only.py --cmake CMAKE --source SOURCE --work WORK --reference REFERENCE
"""

import argparse
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import layout  # noqa: E402  (beside this file)

# find_package() of either fails the configure if the tree asks for it.
WITHOUT_TEST_PACKAGES = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON",
                         "--no-warn-unused-cli"]


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stdout}{done.stderr}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("cmake", "source", "work", "reference"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    build, prefix = os.path.join(args.work, "build"), os.path.join(args.work, "prefix")
    run(args.cmake, "-S", args.source, "--preset", "images", "-B", build, *WITHOUT_TEST_PACKAGES)
    run(args.cmake, "--build", build)
    run(args.cmake, "--install", build, "--prefix", prefix)

    images = os.path.join(build, "images")
    made = sorted(layout.tree_files(images))
    wanted = sorted([module + ".efi" for module in layout.MODULES] + ["Quellan.rom"]
                    + ["debug/" + module + ".efi" for module in layout.MODULES])
    failures = [] if made == wanted else [f"{images} holds {made}, not {wanted}"]
    failures += layout.check_tree(prefix, args.reference, args.source)
    if failures:
        sys.exit("\n".join(failures))
    print(f"the preset images built {len(made)} files, installed as documented, the same as {args.reference}")


if __name__ == "__main__":
    main()
