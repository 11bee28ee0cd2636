#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every test of a build follows the one naming scheme (Tests/CMakeLists.txt).

    check_test_names.py [--ctest ctest] BUILD_DIR

A test is named <area>.<Suite>.<Case>: three parts, none empty, no dot inside
a part (GoogleTest's parameter suffixes, "Steps/Quellan...", "/0", stay inside
their part). It carries its area as a label, and no label that is another
area: a label that names no area (secureboot, uboot) picks a subset across
suites. It has a TIMEOUT of its own above 0: without one a hang would hold
the run for ctest's default (1,500 s, or the build's DART_TESTING_TIMEOUT).
The tests are ctest's own list of BUILD_DIR, GoogleTest cases included
(ctest discovers them for the list). Each test that breaks the scheme is
named with what is wrong.

Exit status: 0 every test follows the scheme, 1 some do not (or there are no
tests), 2 ctest failed.
"""

import argparse
import json
import re
import subprocess
import sys

_PART = r"[A-Za-z0-9_/]+"
_NAME = re.compile(rf"^({_PART})\.({_PART})\.({_PART})$")


def property_of(test, name, default=None):
    for entry in test.get("properties", []):
        if entry["name"] == name:
            return entry["value"]
    return default


def problems(tests):
    """(test name, what is wrong) for every test that breaks the scheme; tests
    are (name, labels, timeout) triples, timeout None where the test sets
    none."""
    areas = {match.group(1) for match in (_NAME.match(name) for name, _, _ in tests) if match}
    found = []
    for name, labels, timeout in tests:
        if timeout is None:
            found.append((name, "no TIMEOUT of its own"))
        elif not timeout > 0:
            found.append((name, f"TIMEOUT {timeout} sets no limit"))
        match = _NAME.match(name)
        if not match:
            found.append((name, "not <area>.<Suite>.<Case>"))
            continue
        area = match.group(1)
        if area not in labels:
            found.append((name, f"not labelled {area} (labels: {', '.join(labels) or 'none'})"))
        others = sorted(label for label in labels if label in areas and label != area)
        if others:
            found.append((name, f"labelled with another area: {', '.join(others)}"))
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ctest", default="ctest")
    parser.add_argument("build", metavar="BUILD_DIR")
    args = parser.parse_args(argv)
    result = subprocess.run([args.ctest, "--test-dir", args.build, "--show-only=json-v1"],
                            capture_output=True, text=True)
    if result.returncode != 0:
        print(f"ctest failed:\n{result.stdout}{result.stderr}", file=sys.stderr)
        return 2
    # A GoogleTest program that is not built yet stands in the list as
    # <target>_NOT_BUILT, a test of CMake's that fails by itself.
    tests = [(test["name"], list(property_of(test, "LABELS", [])), property_of(test, "TIMEOUT"))
             for test in json.loads(result.stdout)["tests"] if not test["name"].endswith("_NOT_BUILT")]
    if not tests:
        print(f"{args.build} has no tests", file=sys.stderr)
        return 1
    found = problems(tests)
    for name, problem in found:
        print(f"{name}: {problem}", file=sys.stderr)
    if found:
        broken = len({name for name, _ in found})
        print(f"{broken} of {len(tests)} tests break the scheme <area>.<Suite>.<Case>, labelled <area>,"
              " with a TIMEOUT", file=sys.stderr)
        return 1
    print(f"all {len(tests)} tests follow the scheme and have a TIMEOUT")
    return 0


if __name__ == "__main__":
    sys.exit(main())
