#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The images-only configure: the preset "images" configures SOURCE into
WORK/build (WORK is removed first) with GoogleTest and Google Benchmark
unavailable to it, builds, and gives in WORK/build/images exactly the images
of the full build's shipped-images tree (the modules named in SHIPPED, that
tree's list of image checks: the release's three and any module added to the
tree beside them), their debug twins and Quellan.rom, nothing test-only, each
with the bytes of the full build's in REFERENCE, and reads no
CMake file under Tests/ (the CMake file API's list of the configure's
inputs): the product's firmware build stands without the tests. Its install
(into WORK/prefix) has the documented layout (layout.py), the images the same
bytes as those of the full build in REFERENCE.

    check_images_only.py --cmake CMAKE --source SOURCE --work WORK --reference REFERENCE --shipped SHIPPED
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

import layout

# find_package() of either fails the configure if the tree asks for it.
WITHOUT_TEST_PACKAGES = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON",
                         "--no-warn-unused-cli"]


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stdout}{done.stderr}")


def tests_read(build):
    """The files under Tests/ that the configure of build read, from the CMake
    file API's reply (query made before the configure)."""
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(name for name in os.listdir(reply) if name.startswith("index-"))[-1]
    with open(os.path.join(reply, index), encoding="utf-8") as source:
        objects = json.load(source)["objects"]
    listing = next(entry["jsonFile"] for entry in objects if entry["kind"] == "cmakeFiles")
    with open(os.path.join(reply, listing), encoding="utf-8") as source:
        inputs = json.load(source)["inputs"]
    return sorted(entry["path"] for entry in inputs
                  if not os.path.isabs(entry["path"]) and entry["path"].split("/")[0] == "Tests")


def shipped_modules(listing):
    """The modules whose image checks a firmware tree's list registers."""
    with open(listing, encoding="utf-8") as text:
        return sorted(set(re.findall(r"\[\[images\.(\w+)\.Headers\]\]", text.read())))


def main():
    parser = argparse.ArgumentParser()
    for option in ("cmake", "source", "work", "reference", "shipped"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    args.work = layout.run_folder(args.work)
    build, prefix = os.path.join(args.work, "build"), os.path.join(args.work, "prefix")
    query = os.path.join(build, ".cmake", "api", "v1", "query")
    os.makedirs(query)
    open(os.path.join(query, "cmakeFiles-v1"), "w").close()
    run(args.cmake, "-S", args.source, "--preset", "images", "-B", build, *WITHOUT_TEST_PACKAGES)
    run(args.cmake, "--build", build)
    run(args.cmake, "--install", build, "--prefix", prefix)

    images = os.path.join(build, "images")
    made = sorted(layout.tree_files(images))
    modules = shipped_modules(args.shipped)
    failures = [f"{args.shipped} lacks the release's {module}" for module in layout.MODULES if module not in modules]
    wanted = sorted([module + ".efi" for module in modules] + ["Quellan.rom"]
                    + ["debug/" + module + ".efi" for module in modules])
    failures += [] if made == wanted else [f"{images} holds {made}, not {wanted}"]
    failures += [f"{images}/{name} differs from {args.reference}/{name}" for name in made
                 if name in wanted and layout.file_digest(os.path.join(images, name))
                 != layout.file_digest(os.path.join(args.reference, name))]
    failures += [f"the firmware build reads {path}" for path in tests_read(build)]
    failures += layout.check_tree(prefix, args.reference, args.source)
    if failures:
        sys.exit("\n".join(failures))
    shutil.rmtree(args.work)
    print(f"the preset images built {len(made)} files, installed as documented, the same as {args.reference}")


if __name__ == "__main__":
    main()
