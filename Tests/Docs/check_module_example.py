#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The worked example of docs/adding-a-module.md, built against the installed kit.

    check_module_example.py (--build <build tree> | --prefix <installed prefix>)
        [--source <repository>] [--work <scratch folder>] [--generator Ninja]
        [--c-compiler clang] [--cxx-compiler clang++] [--cmake cmake] [--ctest ctest]
        [--clang-format clang-format] [--parallel N] <document>

The document's blocks (marked as marked_blocks.py reads them) are

    example: <file>                 a file of the project of one's own, the block its
                                    text; <file> is relative to the project's folder
    example-tests: <folder>         the tests of that project, one name a line; <folder>
                                    is the project's folder name
    in-tree: <file>                 a new file of this repository, for a module of its own
    in-tree-after: <file> after <line>
                                    lines to add to a file of the repository after its
                                    line <line>
    in-tree-append: <file>          lines to add at the end of a file of the repository

The project of one's own is built as a user builds it. With --build, the
Development component of that build tree is installed into
<scratch>/with space/prefix (a path with a space, as a user's may have); with
--prefix the project is built against that prefix instead (an unpacked
Debian package: --prefix <root>/usr), and nothing is installed. The project's
files go into <scratch>/<folder>, which must lie outside the repository; it
is configured with the compilers in CC and CXX and -DCMAKE_PREFIX_PATH=<prefix>
and nothing else: no variable of the environment that names a package or a
Python path, and no path into the repository, which neither its configured
caches nor its build files may name (only the prefix may lie there). It is
built with --parallel N, and its ctest runs every test it has: the list must
be exactly the document's, and every test must pass, the boot on OVMF
included. Its C++ sources must keep the repository's clang-format style.

The in-tree blocks are applied to a scratch copy of the repository's build
files, whose host tree must configure and list the export check of each
module the blocks declare and each firmware test of a Tests/Firmware/<Dir>/
they add (the copy is not built: that is the first part's job).

The scratch folder (default: a new folder under the system's temporary
folder) is removed when everything passed and kept otherwise.
Exit status 0 when the example holds, 1 when it does not.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from marked_blocks import MarkError, marked_blocks  # beside this file
from Tests.Format import check_spdx


HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = ("example", "example-tests", "in-tree", "in-tree-after", "in-tree-append")
# The repository's files that its configure reads, copied for the in-tree part.
COPIED = ("CMakeLists.txt", "CMakePresets.json", ".clang-format", "cmake", "Kit", "MdeModulePkg", "AppPkg",
          "Tests", "Rig", "scripts")
# Variables of the environment that could lead a configure to a package or
# to Python modules other than the prefix's.
UNSET = ("CMAKE_PREFIX_PATH", "CMAKE_MODULE_PATH", "CMAKE_TOOLCHAIN_FILE", "UefiModuleKit_DIR", "UefiModuleKit_ROOT",
         "GTest_DIR", "PYTHONPATH", "CMAKE_GENERATOR", "CMAKE_BUILD_PARALLEL_LEVEL")
# The files of a configured tree that name every path it uses.
CONFIGURED = ("CMakeCache.txt", "build.ninja", "CTestTestfile.cmake")


class ExampleError(Exception):
    pass


def example_of(document):
    """The document's example blocks, checked for shape."""
    try:
        blocks = [block for block in marked_blocks(document) if block.kind.startswith(("example", "in-tree"))]
    except MarkError as error:
        raise ExampleError(str(error)) from error
    for block in blocks:
        if block.kind not in KINDS:
            raise ExampleError(f"{document}:{block.line_number - 1}: unknown mark '{block.kind}'")
        if block.kind in ("example", "in-tree") and not relative_file(block.argument):
            raise ExampleError(f"{document}:{block.line_number - 1}: '{block.argument}' is not a relative path "
                               "inside its folder")
    kinds = [block.kind for block in blocks]
    if "example" not in kinds:
        raise ExampleError(f"{document}: no block marked 'example: <file>'")
    if kinds.count("example-tests") != 1:
        raise ExampleError(f"{document}: needs exactly one block marked 'example-tests: <folder>'")
    return blocks


def relative_file(path):
    parts = path.split("/")
    return bool(path) and not os.path.isabs(path) and ".." not in parts and "" not in parts


def inside(path, folder):
    """True when path is folder or lies under it (both resolved)."""
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return os.path.commonpath([path, folder]) == folder


def run(command, **options):
    """Runs a command; its output goes to ours, a failure ends the check."""
    print("+ " + " ".join(f"'{word}'" if " " in word else word for word in command), flush=True)
    result = subprocess.run(command, check=False, **options)
    if result.returncode != 0:
        raise ExampleError(f"'{' '.join(command)}' failed with status {result.returncode}")
    return result


def write_file(folder, relative, text, written=None):
    """Writes a file of a block. With WRITTEN (the paths written so far), a
    file that a block wrote already is the document naming it twice; one
    that lies in the tree is replaced (a reader who followed the page has the
    example's files in the tree already)."""
    path = os.path.join(folder, relative)
    if written is None and os.path.exists(path) or written is not None and path in written:
        raise ExampleError(f"{relative} is in the document twice")
    if written is not None:
        written.add(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as new_file:
        new_file.write(text)
    return path


def add_lines(tree, block):
    """Applies an in-tree-after or in-tree-append block to a file of the tree copy."""
    where = f"block at line {block.line_number - 1}"
    if block.kind == "in-tree-append":
        relative, anchor = block.argument, None
    else:
        relative, _, anchor = block.argument.partition(" after ")
        if not anchor:
            raise ExampleError(f"{where}: the mark must read 'in-tree-after: <file> after <line>'")
    path = os.path.join(tree, relative)
    if not os.path.isfile(path):
        raise ExampleError(f"{where}: {relative} is not a file of the repository")
    with open(path, encoding="utf-8") as existing:
        lines = existing.read().splitlines()
    # Lines that stand where the block puts them already are the block's,
    # added by a reader who followed the page: they are not added twice.
    if anchor is None:
        if lines[len(lines) - len(block.lines):] != block.lines:
            lines += block.lines
    else:
        found = [index for index, line in enumerate(lines) if line.strip() == anchor.strip()]
        if len(found) != 1:
            raise ExampleError(f"{where}: {relative} has {len(found)} lines '{anchor}', not one")
        after = found[0] + 1
        if lines[after:after + len(block.lines)] != block.lines:
            lines[after:after] = block.lines
    with open(path, "w", encoding="utf-8") as changed:
        changed.write("".join(line + "\n" for line in lines))


def listed_tests(ctest, build, environment):
    """The names of the tests `ctest -N` lists in a configured tree."""
    result = subprocess.run([ctest, "--test-dir", build, "-N"], capture_output=True, text=True, check=False,
                            env=environment)
    if result.returncode != 0:
        raise ExampleError(f"ctest -N failed:\n{result.stdout}{result.stderr}")
    return re.findall(r"^\s*Test\s+#\d+: (\S+)$", result.stdout, re.MULTILINE)


def tests_run(junit):
    """(name, status) of each test in ctest's JUnit report."""
    return [(case.get("name"), case.get("status")) for case in ElementTree.parse(junit).getroot().iter("testcase")]


def references(build, paths, allowed):
    """The configured files of the tree in build that name one of paths, other
    than through one of allowed (a prefix that lies inside one of them)."""
    patterns = [re.compile(re.escape(path.rstrip("/")) + r"(?=[/\"';:\s)]|$)") for path in paths]
    found = []
    for folder, _, files in os.walk(build):
        for name in files:
            if name not in CONFIGURED:
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as configured:
                text = configured.read()
            for allowed_path in allowed:
                text = text.replace(allowed_path, "<prefix>")
            for number, line in enumerate(text.splitlines(), start=1):
                if any(pattern.search(line) for pattern in patterns):
                    found.append(f"{os.path.relpath(path, build)}:{number}: {line.strip()[:200]}")
    return found


def clang_format(args, files):
    run([args.clang_format, f"--style=file:{os.path.join(args.source, '.clang-format')}", "--dry-run", "--Werror",
         *files])


def build_project(args, blocks, work, prefix, environment):
    tests = next(block for block in blocks if block.kind == "example-tests")
    if not relative_file(tests.argument) or "/" in tests.argument:
        raise ExampleError(f"the mark 'example-tests: {tests.argument}' must name the project's folder")
    project = os.path.join(work, tests.argument)
    os.makedirs(project)
    sources = []
    for block in blocks:
        if block.kind == "example":
            path = write_file(project, block.argument, block.text())
            if path.endswith((".cpp", ".h")):
                sources.append(path)
    clang_format(args, sources)

    build = os.path.join(project, "build")
    run([args.cmake, "-S", project, "-B", build, "-G", args.generator, f"-DCMAKE_PREFIX_PATH={prefix}"],
        env=environment, cwd=project)
    run([args.cmake, "--build", build, "--parallel", str(args.parallel)], env=environment)

    # The package found is the prefix's, and nothing leads into the repository.
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        found = re.search(r"^UefiModuleKit_DIR:PATH=(.*)$", cache.read(), re.MULTILINE)
    package = os.path.join(prefix, "lib", "cmake", "UefiModuleKit")
    if not found or os.path.realpath(found.group(1)) != os.path.realpath(package):
        raise ExampleError(f"the project found UefiModuleKit in {found.group(1) if found else 'no folder'}, "
                           f"not in the prefix's {package}")
    repository = {os.path.realpath(args.source)}
    if args.build:
        repository.add(os.path.realpath(args.build))
    named = references(build, sorted(repository), [prefix, os.path.realpath(prefix)])
    if named:
        raise ExampleError("the configured project names the repository " + " or ".join(sorted(repository))
                           + ":\n  " + "\n  ".join(named))

    expected = sorted(line.strip() for line in tests.lines if line.strip())
    differ(expected, listed_tests(args.ctest, build, environment), "has")
    junit = os.path.join(work, "tests.xml")
    ctest = subprocess.run([args.ctest, "--test-dir", build, "--output-on-failure", f"-j{args.parallel}",
                            "--output-junit", junit], check=False, env=environment)
    ran = tests_run(junit) if os.path.isfile(junit) else []
    differ(expected, [name for name, _ in ran], "ran")
    failed = sorted(name for name, status in ran if status != "run")
    if ctest.returncode != 0 or failed:
        raise ExampleError(f"the project's ctest ended with status {ctest.returncode}; failed: "
                           f"{', '.join(failed) or 'no test'}")
    return expected


def differ(expected, found, verb):
    """Stops the check if the project's ctest has (or ran) other tests than the document lists."""
    missing, extra = sorted(set(expected) - set(found)), sorted(set(found) - set(expected))
    if missing or extra or len(found) != len(set(found)):
        raise ExampleError(f"the project's ctest {verb} other tests than the document lists:\n"
                           f"  listed, not in ctest: {', '.join(missing) or 'none'}\n"
                           f"  in ctest, not listed: {', '.join(extra) or 'none'}")


def apply_in_tree(tree, blocks):
    """The in-tree blocks' files written and lines added in tree."""
    written = set()
    for block in blocks:
        if block.kind == "in-tree":
            write_file(tree, block.argument, block.text(), written)
        else:
            add_lines(tree, block)


def tree_contents(tree):
    """Every file of tree: relative path -> bytes."""
    contents = {}
    for folder, _, files in os.walk(tree):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as data:
                contents[os.path.relpath(path, tree)] = data.read()
    return contents


def configure_in_tree(args, blocks, work, environment):
    """The in-tree blocks in a copy of the repository, configured (not built)."""
    in_tree = [block for block in blocks if block.kind.startswith("in-tree")]
    if not in_tree:
        return []
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    for name in COPIED:
        source = os.path.join(args.source, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(tree, name), ignore=shutil.ignore_patterns("__pycache__"))
        elif os.path.isfile(source):
            shutil.copy2(source, tree)
    sources, expected, unlicensed = [], [], []
    apply_in_tree(tree, in_tree)
    # The same steps on a tree that has them already, as the tree of a reader
    # who followed the page: they must leave it as it is.
    applied = tree_contents(tree)
    apply_in_tree(tree, in_tree)
    again = tree_contents(tree)
    changed = sorted(name for name in set(applied) | set(again) if applied.get(name) != again.get(name))
    if changed:
        raise ExampleError(f"the in-tree steps, followed a second time, change {changed}")
    for block in in_tree:
        if block.kind == "in-tree":
            path = os.path.join(tree, block.argument)
            # Every source of the tree starts with its license line.
            if check_spdx.comment_of(path) is not None:
                with open(path, encoding="utf-8") as text:
                    if not check_spdx.has_identifier(text.read().split("\n")):
                        unlicensed.append(block.argument)
            if path.endswith((".cpp", ".h")):
                sources.append(path)
            expected += [f"modules.{name}.Exports" for name in re.findall(r"\befi_module\((\w+)", block.text())]
            folder = re.fullmatch(r"Tests/Firmware/(\w+)/CMakeLists\.txt", block.argument)
            if folder:
                expected += [f"firmware.{folder.group(1)}.{name}"
                             for name in re.findall(r"\badd_ovmf_test\(NAME (\w+)", block.text())]
    if unlicensed:
        raise ExampleError(f"the in-tree files {unlicensed} do not start with the license line "
                           f"'{check_spdx.IDENTIFIER}'")
    if sources:
        clang_format(args, sources)
    build = os.path.join(work, "tree-build")
    run([args.cmake, "-S", tree, "-B", build, "-G", args.generator], env=environment, stdout=subprocess.DEVNULL)
    missing = sorted(set(expected) - set(listed_tests(args.ctest, build, environment)))
    if missing:
        raise ExampleError(f"the configured copy of the repository has no tests {missing}")
    return expected


def check(args):
    blocks = example_of(args.document)
    args.source = os.path.realpath(args.source)
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="module-example-")
    if inside(work, args.source):
        if not args.work:
            os.rmdir(work)
        raise ExampleError(f"the scratch folder {work} lies in the repository {args.source}: "
                           "the project must be built outside it")
    if args.work:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    args.scratch = work
    print(f"scratch folder: {work}", flush=True)

    environment = {name: value for name, value in os.environ.items() if name not in UNSET}
    environment.update(CC=args.c_compiler, CXX=args.cxx_compiler)
    if args.prefix:
        prefix = os.path.abspath(args.prefix)
        if not os.path.isdir(prefix):
            raise ExampleError(f"--prefix {prefix} is not a folder")
    else:
        prefix = os.path.join(work, "with space", "prefix")
        run([args.cmake, "--install", args.build, "--component", "Development", "--prefix", prefix],
            stdout=subprocess.DEVNULL)

    project_tests = build_project(args, blocks, work, prefix, environment)
    tree_tests = configure_in_tree(args, blocks, work, environment)
    shutil.rmtree(work)
    print(f"the project builds against {prefix} and passes its tests, {', '.join(project_tests)}; "
          f"the in-tree module configures with {', '.join(tree_tests) or 'no test'}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--build", help="a build tree of the repository, whose Development component is installed")
    where.add_argument("--prefix", help="an installed prefix to build against instead (nothing is installed)")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(HERE)),
                        help="the repository (default: the one that holds this script)")
    parser.add_argument("--work", help="the scratch folder, outside the repository (default: a new temporary one)")
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("--c-compiler", default="clang")
    parser.add_argument("--cxx-compiler", default="clang++")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--ctest", default="ctest")
    parser.add_argument("--clang-format", default="clang-format")
    parser.add_argument("--parallel", type=int, default=4, help="build jobs and tests at a time")
    parser.add_argument("document")
    args = parser.parse_args(argv)
    try:
        check(args)
    except ExampleError as error:
        kept = f"\n(scratch folder kept: {args.scratch})" if getattr(args, "scratch", None) else ""
        print(f"ERROR: {error}{kept}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
