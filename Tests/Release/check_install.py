#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""`cmake --install BUILD --prefix PREFIX` gives the documented layout
(layout.py): exactly those files, the same bytes as the build's images and the
source tree's documents. PREFIX is removed first.

    check_install.py --cmake CMAKE --build BUILD --prefix PREFIX --images IMAGES --source SOURCE
"""

import argparse
import os
import shutil
import subprocess
import sys

import layout


def main():
    parser = argparse.ArgumentParser()
    for option in ("cmake", "build", "prefix", "images", "source"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    # The prefix's own name (with its space) in a folder of this run's own.
    run = layout.run_folder(os.path.dirname(args.prefix))
    args.prefix = os.path.join(run, os.path.basename(args.prefix))
    installed = subprocess.run([args.cmake, "--install", args.build, "--prefix", args.prefix],
                               capture_output=True, text=True)
    if installed.returncode != 0:
        sys.exit(f"cmake --install failed:\n{installed.stdout}{installed.stderr}")
    failures = layout.check_tree(args.prefix, args.images, args.source)
    if failures:
        sys.exit("\n".join(failures))
    shutil.rmtree(run)
    print(f"{len(layout.expected(args.images, args.source))} files installed as documented in {args.prefix}")


if __name__ == "__main__":
    main()
