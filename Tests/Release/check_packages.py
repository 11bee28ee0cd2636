#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""CPack's two packages of the build tree BUILD, made into WORK (removed first):

    print9-VERSION-uefi-x64.tar.gz  the installed layout (layout.py) under the
                                    folder print9-VERSION-uefi-x64/
    print9-VERSION-source.tar.gz    the source tree under print9-VERSION-source/:
                                    every file, the same bytes and executable
                                    bits, but no build folder at its top
                                    (build*), no .git, .cache or __pycache__,
                                    and not BUILD if it lies inside the tree

each with its SHA-256 file beside it, and nothing else.

    check_packages.py --cpack CPACK --build BUILD --work WORK --images IMAGES
                      --source SOURCE --version VERSION
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import layout  # noqa: E402  (beside this file)

CPACK_WORK = "_CPack_Packages"  # cpack's own staging folder in its output folder


def archive_files(path, top):
    """The archive's files under its one top folder: relative path -> (digest,
    executable). Anything outside that folder is a failure."""
    files, failures = {}, []
    with tarfile.open(path) as archive:
        for member in archive.getmembers():
            name = member.name.rstrip("/")
            if name != top and not name.startswith(top + "/"):
                failures.append(f"{path}: {member.name} lies outside {top}/")
                continue
            if member.isdir():
                continue
            relative = name[len(top) + 1:]
            if member.issym() or member.islnk():
                files[relative] = ("link", False)
            else:
                files[relative] = (layout.digest(archive.extractfile(member).read()), bool(member.mode & 0o111))
    return files, failures


def excluded(relative, build):
    """Whether the source package leaves out this path of the source tree."""
    parts = relative.split("/")
    if (parts[0].startswith("build") and len(parts) > 1) or parts[0] in (".git", ".cache"):
        return True
    if "__pycache__" in parts[:-1]:
        return True
    return build is not None and (relative == build or relative.startswith(build + "/"))


def source_files(source, build):
    """The source tree's files that the source package holds: path -> (digest, executable)."""
    inside = os.path.relpath(build, source).replace(os.sep, "/")
    inside = None if inside == ".." or inside.startswith("../") else inside
    files = {}
    # Excluded folders are not walked: the build tree changes while ctest runs.
    for relative, digest in layout.tree_files(source, skip=lambda folder: excluded(folder + "/x", inside)).items():
        if not excluded(relative, inside):
            path = os.path.join(source, relative)
            files[relative] = (digest, not os.path.islink(path) and os.access(path, os.X_OK))
    return files


def main():
    parser = argparse.ArgumentParser()
    for option in ("cpack", "build", "work", "images", "source", "version"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    for config in ("CPackConfig.cmake", "CPackSourceConfig.cmake"):
        made = subprocess.run([args.cpack, "--config", os.path.join(args.build, config), "-B", args.work],
                              capture_output=True, text=True)
        if made.returncode != 0:
            sys.exit(f"cpack --config {config} failed:\n{made.stdout}{made.stderr}")

    binary, source = f"print9-{args.version}-uefi-x64", f"print9-{args.version}-source"
    packages = [binary + ".tar.gz", source + ".tar.gz"]
    made = sorted(name for name in os.listdir(args.work) if name != CPACK_WORK)
    wanted = sorted(packages + [package + ".sha256" for package in packages])
    failures = [] if made == wanted else [f"{args.work} holds {made}, not {wanted}"]
    for package in packages:
        path = os.path.join(args.work, package)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            line = f"{hashlib.sha256(f.read()).hexdigest()}  {package}\n"
        checksum = path + ".sha256"
        if os.path.exists(checksum):
            with open(checksum) as f:
                if f.read() != line:
                    failures.append(f"{checksum} does not hold: {line.strip()}")

    path = os.path.join(args.work, binary + ".tar.gz")
    if os.path.exists(path):
        found, outside = archive_files(path, binary)
        failures += outside + layout.compare({name: digest for name, (digest, _) in found.items()},
                                             layout.expected(args.images, args.source), path)
    path = os.path.join(args.work, source + ".tar.gz")
    if os.path.exists(path):
        found, outside = archive_files(path, source)
        failures += outside
        tree = source_files(args.source, args.build)
        for name in sorted(set(tree) - set(found)):
            failures.append(f"{path}: missing {name}")
        for name in sorted(set(found) - set(tree)):
            failures.append(f"{path}: not expected {name}")
        for name in sorted(set(found) & set(tree)):
            if found[name][0] != tree[name][0]:
                failures.append(f"{path}: {name} differs from the source tree's")
            elif found[name][1] != tree[name][1]:
                failures.append(f"{path}: {name} is {'' if found[name][1] else 'not '}executable")
    if failures:
        sys.exit("\n".join(failures))
    print(f"{binary}.tar.gz: {len(layout.expected(args.images, args.source))} files as installed; "
          f"{source}.tar.gz: {len(tree)} files of the source tree")


if __name__ == "__main__":
    main()
