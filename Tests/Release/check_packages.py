#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""CPack's two tar.gz packages of the build tree BUILD, made into WORK (removed
first; the Debian packages have their own check, check_debian.py):

    print9-VERSION-uefi-x64.tar.gz  the installed layout (layout.py) under the
                                    folder print9-VERSION-uefi-x64/
    print9-VERSION-source.tar.gz    under print9-VERSION-source/, every file
                                    of SOURCE's last commit, with the bytes,
                                    executable bits and links it has there,
                                    and nothing else

each with its SHA-256 file beside it, and nothing else. (Others may commit
while cpack runs: the source package must then be one of the commits made
meanwhile.) Then the source package's configuration made to read scratch
folders: a git repository whose package must hold its last commit and none
of what differs on disk (untracked files at its top and in docs/, an edit
not committed, a file added but not committed, a tracked file deleted from
disk, which stays in), and says that it left changes out; the same
repository after a file is removed from git and committed, packed again
into the same folder, whose package no longer holds it; a repository with no
commit and a folder that is no checkout, for which cpack must fail and say
why.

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

import layout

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


def committed_files(source, commit="HEAD"):
    """The files of a commit in the git repository source: path -> (digest, executable)."""
    listed = subprocess.run(["git", "-C", source, "ls-tree", "-r", "-z", commit], capture_output=True, check=True)
    files = {}
    for entry in listed.stdout.decode().split("\0"):
        if not entry:
            continue
        info, relative = entry.split("\t", 1)
        mode, kind, blob = info.split()
        if mode == "120000":
            files[relative] = ("link", False)
        elif kind == "blob":
            data = subprocess.run(["git", "-C", source, "cat-file", "blob", blob], capture_output=True,
                                  check=True).stdout
            files[relative] = (layout.digest(data), mode == "100755")
    return files


def head(source):
    return subprocess.run(["git", "-C", source, "rev-parse", "HEAD"], capture_output=True, text=True,
                          check=True).stdout.strip()


def compare_source(path, top, tree):
    """Failures of a source package against the files it must hold."""
    found, failures = archive_files(path, top)
    for name in sorted(set(tree) - set(found)):
        failures.append(f"{path}: missing {name}")
    for name in sorted(set(found) - set(tree)):
        failures.append(f"{path}: not expected {name}")
    for name in sorted(set(found) & set(tree)):
        if found[name][0] != tree[name][0]:
            failures.append(f"{path}: {name} differs from the commit's")
        elif found[name][1] != tree[name][1]:
            failures.append(f"{path}: {name} is {'' if found[name][1] else 'not '}executable")
    return failures


def source_config_for(build, source, work):
    """A copy of the build's source package configuration that reads source."""
    with open(os.path.join(build, "CPackSourceConfig.cmake"), encoding="utf-8") as config:
        text = config.read()
    path = os.path.join(work, "CPackSourceConfig.cmake")
    with open(path, "w", encoding="utf-8") as config:
        config.write(text + f'set(CPACK_PRINT9_SOURCE_DIR "{source}")\n')
    return path


def is_checkout(folder):
    """Whether folder is the top of a git checkout."""
    top = subprocess.run(["git", "-C", folder, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    return top.returncode == 0 and os.path.realpath(top.stdout.strip()) == os.path.realpath(folder)


def refusal_failures(made, what, reason="is not the top of a git checkout"):
    """Failures unless cpack refused the source package and said why."""
    said = " ".join((made.stdout + made.stderr).split())
    if made.returncode == 0 or reason not in said:
        return [f"{what}: status {made.returncode}, without the refusal:\n{made.stdout}{made.stderr}"]
    return []


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


def git(repository, *arguments):
    subprocess.run(["git", "-C", repository, "-c", "user.name=Packager", "-c", "user.email=packager@example.com",
                    "-c", "commit.gpgsign=false", *arguments], check=True, capture_output=True)


def pack(cpack, build, source, work, output):
    return subprocess.run([cpack, "--config", source_config_for(build, source, work), "-B", output],
                          capture_output=True, text=True)


def check_scratch_sources(cpack, build, work, top):
    """The source package of a scratch repository holds its last commit and
    nothing that differs on disk, packed again after a commit it follows it;
    without a commit, or outside a checkout, cpack refuses."""
    failures = []
    repository = os.path.join(work, "repository")
    os.makedirs(repository)
    subprocess.run(["git", "init", "-q", repository], check=True)
    output = os.path.join(work, "repository-package")
    made = pack(cpack, build, repository, work, output)
    failures += refusal_failures(made, "cpack of a repository with no commit", "has no commit yet")

    write(os.path.join(repository, "README.md"), "committed\n")
    write(os.path.join(repository, "docs", "guide.md"), "committed\n")
    write(os.path.join(repository, "docs", "old.md"), "committed\n")
    write(os.path.join(repository, "scripts", "run it"), "#!/bin/sh\n", 0o755)
    write(os.path.join(repository, "deleted on disk.txt"), "committed\n")
    os.symlink("README.md", os.path.join(repository, "link"))
    git(repository, "add", ".")
    git(repository, "commit", "-q", "-m", "first")
    # What following a recipe or a habit leaves in a tree, never committed.
    write(os.path.join(repository, "db.key"), "private\n")
    write(os.path.join(repository, "docs", "notes.txt"), "private\n")
    write(os.path.join(repository, "README.md"), "edited, not committed\n")
    write(os.path.join(repository, "added.txt"), "added, not committed\n")
    git(repository, "add", "added.txt")
    os.remove(os.path.join(repository, "deleted on disk.txt"))
    tree = committed_files(repository)
    if sorted(tree) != ["README.md", "deleted on disk.txt", "docs/guide.md", "docs/old.md", "link", "scripts/run it"]:
        return failures + [f"{repository}: the commit holds {sorted(tree)}"]
    made = pack(cpack, build, repository, work, output)
    if made.returncode != 0:
        return failures + [f"cpack of the scratch repository failed:\n{made.stdout}{made.stderr}"]
    failures += compare_source(os.path.join(output, top + ".tar.gz"), top, tree)
    said = " ".join((made.stdout + made.stderr).split())
    if "the 3 uncommitted changes" not in said or "are not in it" not in said:
        failures.append(f"cpack did not say that it left the uncommitted changes out:\n{made.stdout}{made.stderr}")

    # A file removed from git and committed is gone from the next package,
    # made into the same folder.
    git(repository, "rm", "-q", "docs/old.md")
    git(repository, "commit", "-q", "-m", "second")
    tree = committed_files(repository)
    made = pack(cpack, build, repository, work, output)
    if made.returncode != 0:
        return failures + [f"cpack of the scratch repository again failed:\n{made.stdout}{made.stderr}"]
    failures += [f"packed again: {failure}"
                 for failure in compare_source(os.path.join(output, top + ".tar.gz"), top, tree)]

    plain = os.path.join(work, "no checkout")
    write(os.path.join(plain, "README.md"), "a copy\n")
    output = os.path.join(work, "plain-package")
    made = pack(cpack, build, plain, work, output)
    failures += refusal_failures(made, "cpack of a folder that is no checkout")
    if os.path.exists(os.path.join(output, top + ".tar.gz")):
        failures.append(f"cpack of a folder that is no checkout made {output}/{top}.tar.gz")
    return failures


def source_failures(source, path, top, before):
    """Failures of the tree's own source package against its last commit; a
    commit made while cpack ran is allowed, if the package is one of them."""
    after = head(source)
    commits = [before]
    if after != before:
        commits += subprocess.run(["git", "-C", source, "rev-list", "--reverse", f"{before}..{after}"],
                                  capture_output=True, text=True, check=True).stdout.split()
    for commit in commits:
        failures = compare_source(path, top, committed_files(source, commit))
        if not failures:
            return [], commit
    return failures, after


def main():
    parser = argparse.ArgumentParser()
    for option in ("cpack", "build", "work", "images", "source", "version"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    args.work = layout.run_folder(args.work)
    # A source tree that is no git checkout (an unpacked source package) has
    # no list of its files: there cpack must refuse the source package.
    checkout = is_checkout(args.source)
    binary, source = f"print9-{args.version}-uefi-x64", f"print9-{args.version}-source"
    failures = []
    before = head(args.source) if checkout else None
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
    commit = None
    if checkout and os.path.exists(path):
        found, commit = source_failures(args.source, path, source, before)
        failures += found
    scratch = os.path.join(args.work, "scratch")
    failures += check_scratch_sources(args.cpack, args.build, scratch, source)
    if failures:
        sys.exit("\n".join(failures))
    shutil.rmtree(args.work)
    made_source = f"the files of commit {commit}" if checkout else "refused: the source is no git checkout"
    print(f"{binary}.tar.gz: {len(layout.expected(args.images, args.source))} files as installed; "
          f"{source}.tar.gz: {made_source}; a scratch repository's package holds its last commit alone")


if __name__ == "__main__":
    main()
