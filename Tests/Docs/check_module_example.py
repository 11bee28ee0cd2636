#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The architecture document's worked example of a new module, built and tested.

    check_module_example.py --source <repository> --work <scratch directory>
        [--generator Ninja] [--c-compiler clang] [--cxx-compiler clang++]
        [--sanitize ON|OFF] [--cmake cmake] [--ctest ctest] [--parallel N] <document>

The document's example is its blocks marked (see marked_blocks.py) with

    example: <path>                 a new file of the example, the block its text
    example-after: <path> after <line>
                                    lines to add to a file of the tree, after its
                                    line <line>
    example-append: <path>          lines to add at the end of a file of the tree
    example-tests: <ctest regex>    the tests the example adds, one name a line

The check copies what the build reads into <scratch directory>, applies the
example there as a newcomer would, configures the copy like scripts/test
(host tree and firmware sub-build), builds the firmware images and the example's
own targets, and then requires that the format check passes and that
`ctest -R <ctest regex>` finds exactly the listed tests and that they pass.
The scratch copy is removed when everything passed and kept otherwise.
Exit status 0 when the example holds, 1 when it does not.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

from marked_blocks import MarkError, marked_blocks  # beside this file


# What the build reads; the rest of the repository (history, build trees,
# documents) stays out of the copy.
COPIED = ("CMakeLists.txt", ".clang-format", "cmake", "Kit", "MdeModulePkg", "AppPkg", "Tests", "Tools", "Rig",
          "scripts")


class ExampleError(Exception):
    pass


def example_of(document):
    """The example's blocks, checked for shape: at least one new file and one
    list of tests."""
    try:
        blocks = [block for block in marked_blocks(document) if block.kind.startswith("example")]
    except MarkError as error:
        raise ExampleError(str(error)) from error
    kinds = [block.kind for block in blocks]
    if "example" not in kinds:
        raise ExampleError(f"{document}: no block marked 'example: <path>'")
    if kinds.count("example-tests") != 1:
        raise ExampleError(f"{document}: needs exactly one block marked 'example-tests: <ctest regex>'")
    for block in blocks:
        if block.kind not in ("example", "example-after", "example-append", "example-tests"):
            raise ExampleError(f"{document}:{block.line_number - 1}: unknown mark '{block.kind}'")
    return blocks


def apply_block(tree, block):
    """Writes one block of the example into the scratch tree."""
    where = f"block at line {block.line_number - 1}"
    if block.kind == "example":
        path = os.path.join(tree, block.argument)
        if os.path.exists(path):
            raise ExampleError(f"{where}: {block.argument} already exists in the tree")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as new_file:
            new_file.write(block.text())
        return
    if block.kind == "example-append":
        relative, anchor = block.argument, None
    else:
        relative, _, anchor = block.argument.partition(" after ")
        if not anchor:
            raise ExampleError(f"{where}: the mark must read 'example-after: <path> after <line>'")
    path = os.path.join(tree, relative)
    if not os.path.isfile(path):
        raise ExampleError(f"{where}: {relative} is not a file of the tree")
    with open(path, encoding="utf-8") as existing:
        lines = existing.read().splitlines()
    if anchor is None:
        lines += block.lines
    else:
        found = [index for index, line in enumerate(lines) if line.strip() == anchor.strip()]
        if len(found) != 1:
            raise ExampleError(f"{where}: {relative} has {len(found)} lines '{anchor}', not one")
        after = found[0] + 1
        lines[after:after] = block.lines
    with open(path, "w", encoding="utf-8") as changed:
        changed.write("".join(line + "\n" for line in lines))


def run(command, **options):
    """Runs a command; its output goes to ours, a failure ends the check."""
    print("+ " + " ".join(command), flush=True)
    result = subprocess.run(command, **options)
    if result.returncode != 0:
        raise ExampleError(f"'{' '.join(command)}' failed with status {result.returncode}")


def listed_tests(ctest, build, regex):
    """The names of the tests `ctest -N -R regex` lists."""
    result = subprocess.run(
        [ctest, "--test-dir", build, "-N", "-R", regex], capture_output=True, text=True, check=False
    )
    if result.returncode != 0:
        raise ExampleError(f"ctest -N failed:\n{result.stdout}{result.stderr}")
    return re.findall(r"^\s*Test\s+#\d+: (\S+)$", result.stdout, re.MULTILINE)


def check(args):
    blocks = example_of(args.document)
    shutil.rmtree(args.work, ignore_errors=True)
    tree = os.path.join(args.work, "source")
    build = os.path.join(args.work, "build")
    os.makedirs(tree)
    for name in COPIED:
        source = os.path.join(args.source, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(tree, name))
        else:
            shutil.copy2(source, tree)
    for block in blocks:
        if block.kind != "example-tests":
            apply_block(tree, block)

    tests = next(block for block in blocks if block.kind == "example-tests")
    expected_tests = sorted(line.strip() for line in tests.lines if line.strip())
    # The example's own targets: its modules and the programs its tests add.
    cmake_text = "".join(block.text() for block in blocks if block.kind != "example-tests")
    targets = re.findall(r"\b(?:efi_module|add_executable)\((\w+)", cmake_text)

    run([args.cmake, "-S", tree, "-B", build, "-G", args.generator,
         f"-DCMAKE_C_COMPILER={args.c_compiler}", f"-DCMAKE_CXX_COMPILER={args.cxx_compiler}",
         f"-DKIT_SANITIZE={args.sanitize}"])
    run([args.cmake, "--build", build, "--parallel", str(args.parallel), "--target", "firmware_images", *targets])

    run([args.ctest, "--test-dir", build, "--output-on-failure", "-R", "^format\\.Sources\\.ClangFormat$"])
    found = sorted(listed_tests(args.ctest, build, tests.argument))
    if found != expected_tests:
        raise ExampleError(
            f"ctest -R {tests.argument} finds {found},\nthe document lists {expected_tests}"
        )
    run([args.ctest, "--test-dir", build, "--output-on-failure", f"-j{args.parallel}", "-R", tests.argument])
    shutil.rmtree(args.work)
    print(f"the example builds and passes its {len(found)} tests and the format check")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("--c-compiler", default="clang")
    parser.add_argument("--cxx-compiler", default="clang++")
    parser.add_argument("--sanitize", default="ON")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--ctest", default="ctest")
    parser.add_argument("--parallel", type=int, default=4, help="build jobs and test runs at a time")
    parser.add_argument("document")
    args = parser.parse_args(argv)
    try:
        check(args)
    except ExampleError as error:
        print(f"ERROR: {error}\n(scratch tree kept in {args.work})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
