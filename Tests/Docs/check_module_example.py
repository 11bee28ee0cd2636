#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The worked example of a new module (docs/adding-a-module.md), built and checked.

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

The check copies what the build reads into <scratch directory> and applies the
example there as a newcomer would. It configures the copy's firmware tree on
its own (as the preset "images" does) and builds only the example's modules,
with the kit libraries they bind: each must pass the image check efi_module()
registers for it (images.<Name>.Headers). At the same time it configures the
copy's host tree like scripts/test, without building it: the format check must
pass on the example's sources, `ctest -N -R <ctest regex>` must find exactly
the listed tests, and the example's host test sources must compile. It does
not build the host tree's simulator, so it runs neither the example's host
tests nor its boot: a full build of the copy would take several times as long.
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
COPIED = ("CMakeLists.txt", ".clang-format", "cmake", "Kit", "MdeModulePkg", "AppPkg", "Tests", "Rig",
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


def start(command, log):
    """Starts a command whose output goes to the file log."""
    print("+ " + " ".join(command) + f"  (output in {log})", flush=True)
    return subprocess.Popen(command, stdout=open(log, "w"), stderr=subprocess.STDOUT)


def finish(process, log):
    """Waits for a started command; a failure shows its output and ends the check."""
    if process.wait() != 0:
        with open(log, encoding="utf-8", errors="replace") as output:
            sys.stdout.write(output.read())
        raise ExampleError(f"'{' '.join(process.args)}' failed with status {process.returncode}")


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
    host = os.path.join(args.work, "build")
    # Where the host tree's firmware sub-build lies and writes its images, so
    # that the host tree's ctest finds the firmware tree's image checks.
    firmware = os.path.join(host, "firmware")
    os.makedirs(tree)
    for name in COPIED:
        source = os.path.join(args.source, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(tree, name), ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(source, tree)
    for block in blocks:
        if block.kind != "example-tests":
            apply_block(tree, block)

    tests = next(block for block in blocks if block.kind == "example-tests")
    expected_tests = sorted(line.strip() for line in tests.lines if line.strip())
    # The example's own targets: its modules and the programs its tests add.
    cmake_text = "".join(block.text() for block in blocks if block.kind != "example-tests")
    modules = re.findall(r"\befi_module\((\w+)", cmake_text)
    programs = re.findall(r"\badd_executable\((\w+)", cmake_text)
    if not modules:
        raise ExampleError(f"{args.document}: the example declares no efi_module()")

    # Two builds at once, of the example's targets only: the firmware tree on
    # its own (the example's images, with the kit libraries they bind), and
    # the host tree like scripts/test (the example's host modules and test
    # programs, with the simulator).
    os.makedirs(host)
    host_log = os.path.join(args.work, "host.log")
    host_build = start(["/bin/sh", "-c",
                        '"$0" -S "$1" -B "$2" -G "$3" -DCMAKE_C_COMPILER="$4" -DCMAKE_CXX_COMPILER="$5" '
                        '-DKIT_SANITIZE="$6" && shift 6 && "$0" --build "$@"',
                        args.cmake, tree, host, args.generator, args.c_compiler, args.cxx_compiler, args.sanitize,
                        host, "--parallel", str(args.parallel), "--target", *modules, *programs], host_log)
    try:
        run([args.cmake, "-S", tree, "-B", firmware, "-G", args.generator,
             f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(tree, 'Kit', 'cmake', 'UefiToolchain.cmake')}",
             f"-DKIT_IMAGE_DIR={os.path.join(host, 'images')}", "-DKIT_TEST_IMAGES=OFF"],
            stdout=subprocess.DEVNULL)
        run([args.cmake, "--build", firmware, "--target",
             *[target for module in modules for target in (module, module + "_debug")]])
    finally:
        finish(host_build, host_log)

    run([args.ctest, "--test-dir", host, "--output-on-failure", "-R", "^format\\.Sources\\.ClangFormat$"])
    found = sorted(listed_tests(args.ctest, host, tests.argument))
    if found != expected_tests:
        raise ExampleError(
            f"ctest -R {tests.argument} finds {found},\nthe document lists {expected_tests}"
        )
    # All but the boots, which would need the whole firmware sub-build.
    run([args.ctest, "--test-dir", host, "--output-on-failure", f"-j{args.parallel}", "-R", tests.argument,
         "-LE", "^firmware$"])
    shutil.rmtree(args.work)
    print(f"the example builds and passes its {len(found)} tests but the boots, and the format check")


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
