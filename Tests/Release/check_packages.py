#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""CPack's two tar.gz packages of the build tree BUILD, made into WORK (removed
first; the Debian packages have their own check, check_debian.py):

    print9-VERSION-uefi-x64.tar.gz  the installed layout (layout.py) under the
                                    folder print9-VERSION-uefi-x64/
    print9-VERSION-source.tar.gz    under print9-VERSION-source/, every file
                                    git tracks in SOURCE, with the bytes and
                                    executable bits it has in the tree, and
                                    nothing else

each with its SHA-256 file beside it, and nothing else. Then the source
package's configuration made to read two scratch folders: a git repository
whose untracked files (at its top and in docs/) must stay out of the package
while its tracked ones (also one never committed) go in, and a folder that is
no checkout, for which cpack must fail and say why.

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


def tracked_files(source):
    """The files git tracks in source that are on disk: path -> (digest, executable)."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached"], capture_output=True, check=True)
    files = {}
    for relative in listed.stdout.decode().split("\0"):
        path = os.path.join(source, relative)
        if relative and os.path.lexists(path):
            if os.path.islink(path):
                files[relative] = ("link", False)
            else:
                files[relative] = (layout.file_digest(path), os.access(path, os.X_OK))
    return files


def compare_source(path, top, tree):
    """Failures of a source package against the files it must hold."""
    found, failures = archive_files(path, top)
    for name in sorted(set(tree) - set(found)):
        failures.append(f"{path}: missing {name}")
    for name in sorted(set(found) - set(tree)):
        failures.append(f"{path}: not expected {name}")
    for name in sorted(set(found) & set(tree)):
        if found[name][0] != tree[name][0]:
            failures.append(f"{path}: {name} differs from the source tree's")
        elif found[name][1] != tree[name][1]:
            failures.append(f"{path}: {name} is {'' if found[name][1] else 'not '}executable")
    return failures


def source_config_for(build, source, work):
    """A copy of the build's source package configuration that reads source."""
    with open(os.path.join(build, "CPackSourceConfig.cmake"), encoding="utf-8") as config:
        text = config.read()
    path = os.path.join(work, "CPackSourceConfig.cmake")
    with open(path, "w", encoding="utf-8") as config:
        config.write(text + f'set(CPACK_KIT_SOURCE_DIR "{source}")\n')
    return path


def is_checkout(folder):
    """Whether folder is the top of a git checkout."""
    top = subprocess.run(["git", "-C", folder, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    return top.returncode == 0 and os.path.realpath(top.stdout.strip()) == os.path.realpath(folder)


def refusal_failures(made, what):
    """Failures unless cpack refused the source package and said why."""
    said = " ".join((made.stdout + made.stderr).split())
    if made.returncode == 0 or "is not the top of a git checkout" not in said:
        return [f"{what}: status {made.returncode}, without the refusal:\n{made.stdout}{made.stderr}"]
    return []


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


def check_scratch_sources(cpack, build, work, top):
    """The source package of a scratch repository holds what git tracks there
    and nothing a user made beside it; outside a checkout cpack refuses."""
    failures = []
    repository = os.path.join(work, "repository")
    os.makedirs(repository)
    subprocess.run(["git", "init", "-q", repository], check=True)
    write(os.path.join(repository, "README.md"), "tracked\n")
    write(os.path.join(repository, "docs", "guide.md"), "tracked\n")
    write(os.path.join(repository, "scripts", "run it"), "#!/bin/sh\n", 0o755)
    subprocess.run(["git", "-C", repository, "add", "."], check=True)
    # What following a recipe or a habit leaves in a tree, never added to git.
    write(os.path.join(repository, "db.key"), "private\n")
    write(os.path.join(repository, "docs", "notes.txt"), "private\n")
    tree = tracked_files(repository)
    if sorted(tree) != ["README.md", "docs/guide.md", "scripts/run it"]:
        return [f"{repository}: git tracks {sorted(tree)}"]
    output = os.path.join(work, "repository-package")
    made = subprocess.run([cpack, "--config", source_config_for(build, repository, work), "-B", output],
                          capture_output=True, text=True)
    if made.returncode != 0:
        return [f"cpack of the scratch repository failed:\n{made.stdout}{made.stderr}"]
    failures += compare_source(os.path.join(output, top + ".tar.gz"), top, tree)

    plain = os.path.join(work, "no checkout")
    write(os.path.join(plain, "README.md"), "a copy\n")
    output = os.path.join(work, "plain-package")
    made = subprocess.run([cpack, "--config", source_config_for(build, plain, work), "-B", output],
                          capture_output=True, text=True)
    failures += refusal_failures(made, "cpack of a folder that is no checkout")
    if os.path.exists(os.path.join(output, top + ".tar.gz")):
        failures.append(f"cpack of a folder that is no checkout made {output}/{top}.tar.gz")
    return failures


def main():
    parser = argparse.ArgumentParser()
    for option in ("cpack", "build", "work", "images", "source", "version"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    # A source tree that is no git checkout (an unpacked source package) has
    # no list of its files: there cpack must refuse the source package.
    checkout = is_checkout(args.source)
    binary, source = f"print9-{args.version}-uefi-x64", f"print9-{args.version}-source"
    failures = []
    # The binary configuration's TGZ generator alone: the Debian packages it
    # also makes have their own check (check_debian.py).
    for config, generator in (("CPackConfig.cmake", ["-G", "TGZ"]), ("CPackSourceConfig.cmake", [])):
        made = subprocess.run([args.cpack, "--config", os.path.join(args.build, config), "-B", args.work] + generator,
                              capture_output=True, text=True)
        if config == "CPackSourceConfig.cmake" and not checkout:
            failures += refusal_failures(made, f"cpack of {args.source}, which is no git checkout")
        elif made.returncode != 0:
            sys.exit(f"cpack --config {config} failed:\n{made.stdout}{made.stderr}")

    packages = [binary + ".tar.gz"] + ([source + ".tar.gz"] if checkout else [])
    made = sorted(name for name in os.listdir(args.work) if name != CPACK_WORK)
    wanted = sorted(packages + [package + ".sha256" for package in packages])
    failures += [] if made == wanted else [f"{args.work} holds {made}, not {wanted}"]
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
    tree = tracked_files(args.source) if checkout else {}
    if checkout and os.path.exists(path):
        failures += compare_source(path, source, tree)
    scratch = os.path.join(args.work, "scratch")
    failures += check_scratch_sources(args.cpack, args.build, scratch, source)
    if failures:
        sys.exit("\n".join(failures))
    made_source = f"the {len(tree)} files git tracks" if checkout else "refused: the source is no git checkout"
    print(f"{binary}.tar.gz: {len(layout.expected(args.images, args.source))} files as installed; "
          f"{source}.tar.gz: {made_source}; a scratch repository's untracked files stay out")


if __name__ == "__main__":
    main()
