#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The Debian packages CPack makes of the build tree BUILD, made into WORK
(removed first) with the binary configuration's generators, as the target
"package" runs them:

    uefi-module-kit-dev_VERSION_ARCH.deb   the component Development under /usr
    print9-images_VERSION_all.deb          the installed layout (layout.py) under /usr

beside print9-VERSION-uefi-x64.tar.gz, each with its SHA-256 file. Each
package's control fields (dpkg-deb -f) are checked against PACKAGES. The kit's
file list (dpkg-deb -c) must hold REQUIRED, none of what FORBIDDEN rules out
and no path that names the build or source tree; unpacked (dpkg -x) it must
be the same files and bytes as `cmake --install BUILD --component
Development`, and nothing in its lib/cmake/UefiModuleKit may name the build
or the source tree: the package must work wherever it is unpacked. The images'
package, unpacked, must be the documented layout. Every file time in both
packages must be the source tree's last commit (or SOURCE_DATE_EPOCH), so
that a package made again from the same commit is the same bytes. Last, with
--example, the worked example is built against the unpacked kit as a user
who installed the package builds it: EXAMPLE (Tests/Docs/check_module_example.py)
runs with --prefix <root>/usr and the arguments after "--".

    check_debian.py --cpack CPACK --cmake CMAKE --build BUILD --work WORK
                    --images IMAGES --source SOURCE --version VERSION
                    [--example EXAMPLE -- ARGUMENT...]
"""

import argparse
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile

import layout

CPACK_WORK = "_CPack_Packages"  # cpack's own staging folder in its output folder
KIT = "uefi-module-kit-dev"
IMAGES = "print9-images"
HOST = "host"  # stands for the architecture dpkg reports for this machine

# The control fields each package must have; None: the field must be absent.
# Depends and Suggests are compared as sets of package names.
PACKAGES = {
    KIT: {
        "Architecture": HOST,  # host libraries
        "Section": "devel",
        "Priority": "optional",
        "Depends": {"clang", "lld", "llvm", "libclang-rt-dev", "cmake", "python3", "libgtest-dev",
                    "qemu-system-x86", "ovmf", "swtpm"},
        "Suggests": {"u-boot-qemu", "bochs"},
    },
    IMAGES: {
        "Architecture": "all",  # firmware images, the same on every host
        "Section": "misc",
        "Priority": "optional",
        "Depends": None,
        "Suggests": None,
    },
}
MAINTAINER = re.compile(r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")

# What the kit's package must hold (under usr/), each with why a user needs it.
REQUIRED = {
    "include/uefi-module-kit/Uefi.h": "the UEFI definitions",
    "include/uefi-module-kit/Library/PrintLib.h": "a library class's header",
    "include/uefi-module-kit/LibC/stdlib.h": "the C library's own headers",
    "include/uefi-module-kit/Simulator/SimulatorTest.h": "the simulator's test fixture",
    "lib/uefi-module-kit/x86_64-uefi/libBasePrintLib.a": "a firmware library",
    "lib/uefi-module-kit/x86_64-uefi/libCompilerIntrinsicsLib.a": "the firmware's compiler intrinsics",
    "lib/uefi-module-kit/host/libBasePrintLib.a": "a host library",
    "lib/uefi-module-kit/host/libFirmwareSimulator.a": "the simulator",
    "lib/cmake/UefiModuleKit/UefiModuleKitConfig.cmake": "the package's Config",
    "lib/cmake/UefiModuleKit/UefiModuleKitConfigVersion.cmake": "the package's version file",
    "lib/cmake/UefiModuleKit/UefiModuleKitFirmwareTargets.cmake": "the firmware libraries' targets",
    "lib/cmake/UefiModuleKit/UefiModuleKitHostTargets.cmake": "the host libraries' targets",
    "lib/cmake/UefiModuleKit/UefiToolchain.cmake": "the toolchain of a firmware tree",
    "lib/cmake/UefiModuleKit/Kit.cmake": "efi_module() and the kit's other functions",
    "share/uefi-module-kit/python/Rig/kit_run.py": "the rig",
    "share/uefi-module-kit/python/Tools/option_rom.py": "the kit's tools",
    "share/uefi-module-kit/MdeModulePkg/Include/Protocol/Print9.h": "the driver package",
    "bin/uefi-kit-run": "the rig's command",
    "share/uefi-module-kit/Protect.efi": "the protection driver of --protect",
}
EXECUTABLE = ("bin/uefi-kit-run",)

# Paths the kit's package must not hold (under usr/ or not), and why.
FORBIDDEN = (
    (re.compile(r"^(?!usr/)"), "lies outside /usr"),
    (re.compile(r"^usr/share/print9(/|$)"), "belongs to the images' package"),
    (re.compile(r"^usr/share/doc/print9(/|$)"), "belongs to the images' package (the documents)"),
    (re.compile(r"(^|/)__pycache__(/|$)|\.pyc$"), "is compiled Python, made by a run"),
)


def run(command, what):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{what} failed ({' '.join(command)}):\n{done.stdout}{done.stderr}")
    return done.stdout


def control_fields(package):
    """The control file's fields (dpkg-deb -f): name -> value, continuation
    lines joined with newlines."""
    fields, name = {}, None
    for line in run(["dpkg-deb", "-f", package], f"dpkg-deb -f {package}").splitlines():
        if line.startswith((" ", "\t")) and name:
            fields[name] += "\n" + line
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    return fields


def relation_names(value):
    """The package names of a Depends or Suggests field."""
    return [re.split(r"[\s(]", entry.strip(), maxsplit=1)[0] for entry in value.split(",") if entry.strip()]


def control_failures(package, name, version, architecture):
    """Failures of a package's control fields against PACKAGES."""
    fields = control_fields(package)
    wanted = dict(PACKAGES[name], Package=name, Version=version)
    failures = []
    for field, value in wanted.items():
        found = fields.get(field)
        if value == HOST:
            value = architecture
        if value is None:
            if found is not None:
                failures.append(f"{package}: has {field}: {found}, and should not")
        elif found is None:
            failures.append(f"{package}: no {field} field")
        elif isinstance(value, set):
            names = relation_names(found)
            if set(names) != value or len(names) != len(value):
                failures.append(f"{package}: {field}: {found}; wanted {', '.join(sorted(value))}"
                                f" (missing: {sorted(value - set(names))}, not expected: {sorted(set(names) - value)})")
        elif found != value:
            failures.append(f"{package}: {field}: {found}, not {value}")
    if not MAINTAINER.match(fields.get("Maintainer", "")):
        failures.append(f"{package}: Maintainer: {fields.get('Maintainer')!r} is not 'Name <address>'")
    lines = fields.get("Description", "").split("\n")
    if not lines[0] or len(lines[0]) > 80:
        failures.append(f"{package}: the Description's summary line {lines[0]!r} is empty or too long")
    body = [line for line in lines[1:] if line.strip() not in ("", ".")]
    if not body:
        failures.append(f"{package}: the Description has a summary and no body")
    return failures


def listed_files(package):
    """The package's files (dpkg-deb -c): path without its leading './' ->
    whether it is executable by its owner. Folders are left out."""
    files = {}
    for line in run(["dpkg-deb", "-c", package], f"dpkg-deb -c {package}").splitlines():
        mode, _owner, _size, _date, _time, path = line.split(None, 5)
        path = path.split(" -> ")[0]
        if mode.startswith("d"):
            continue
        files[path[2:] if path.startswith("./") else path] = mode[3] in "xs"
    return files


def kit_list_failures(package, files, trees):
    """Failures of the kit's file list: REQUIRED, EXECUTABLE, FORBIDDEN, and
    no path that names one of trees (the build and the source tree)."""
    failures = []
    for path, why in REQUIRED.items():
        if "usr/" + path not in files:
            failures.append(f"{package}: missing /usr/{path} ({why})")
    for path in EXECUTABLE:
        if files.get("usr/" + path) is False:
            failures.append(f"{package}: /usr/{path} is not executable")
    for path in sorted(files):
        for rule, why in FORBIDDEN:
            if rule.search(path):
                failures.append(f"{package}: holds {path}, which {why}")
        for tree in trees:
            if tree.strip("/") in path:
                failures.append(f"{package}: holds {path}, whose path names {tree}")
    return failures


def naming_failures(folder, trees):
    """Failures for each file under folder whose bytes name one of trees."""
    failures = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        for tree in trees:
            if tree.encode() in data:
                failures.append(f"{os.path.join(folder, name)} names {tree}: the package would not move")
    return failures


def ar_members(package):
    """The ar archive's members: name -> (modification time, bytes)."""
    with open(package, "rb") as f:
        data = f.read()
    if not data.startswith(b"!<arch>\n"):
        sys.exit(f"{package} is no ar archive")
    members, offset = {}, 8
    while offset + 60 <= len(data):
        header = data[offset:offset + 60]
        name, mtime, size = header[:16].decode().strip().rstrip("/"), int(header[16:28]), int(header[48:58])
        members[name] = (mtime, data[offset + 60:offset + 60 + size])
        offset += 60 + size + size % 2
    return members


def time_failures(package, epochs):
    """Failures for each ar member and tar entry of the package whose time is
    not one of epochs (the source's time when cpack started and when it
    ended: a commit may land in between)."""
    failures, wanted = [], " or ".join(str(epoch) for epoch in sorted(epochs))
    for name, (mtime, data) in ar_members(package).items():
        if mtime not in epochs:
            failures.append(f"{package}: {name} dated {mtime}, not {wanted}")
        if name.endswith((".tar.xz", ".tar.gz", ".tar.zst", ".tar")):
            with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                late = [member.name for member in archive.getmembers() if member.mtime not in epochs]
            if late:
                failures.append(f"{package}: {name}: {len(late)} entries not dated {wanted}, as {late[0]}")
    return failures


def source_epoch(source):
    """The time the packages' files must carry."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    return int(run(["git", "-C", source, "log", "-1", "--format=%ct"], "git log").strip())


def main():
    parser = argparse.ArgumentParser()
    for option in ("cpack", "cmake", "build", "work", "images", "source", "version"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--example")
    argv = sys.argv[1:]
    example_arguments = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:len(argv) - len(example_arguments) - (1 if "--" in argv else 0)])

    args.work = layout.run_folder(args.work)
    packages = os.path.join(args.work, "packages")
    epochs = {source_epoch(args.source)}
    # The reference install just before the package, so that both copy the
    # same sources.
    installed = os.path.join(args.work, "installed")
    run([args.cmake, "--install", args.build, "--component", "Development", "--prefix", installed],
        "cmake --install --component Development")
    run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", packages], "cpack")
    epochs.add(source_epoch(args.source))
    architecture = run(["dpkg", "--print-architecture"], "dpkg --print-architecture").strip()
    kit = f"{KIT}_{args.version}_{architecture}.deb"
    images = f"{IMAGES}_{args.version}_all.deb"
    made = [kit, images, f"print9-{args.version}-uefi-x64.tar.gz"]
    wanted = sorted(made + [name + ".sha256" for name in made])
    found = sorted(name for name in os.listdir(packages) if name != CPACK_WORK)
    if found != wanted:
        sys.exit(f"{packages} holds {found}, not {wanted}")

    failures = []
    for name in (kit, images):
        path = os.path.join(packages, name)
        with open(path, "rb") as f:
            line = f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n"
        with open(path + ".sha256") as f:
            if f.read() != line:
                failures.append(f"{path}.sha256 does not hold: {line.strip()}")
    failures += control_failures(os.path.join(packages, kit), KIT, args.version, architecture)
    failures += control_failures(os.path.join(packages, images), IMAGES, args.version, architecture)
    for name in (kit, images):
        failures += time_failures(os.path.join(packages, name), epochs)

    trees = sorted({os.path.abspath(args.build), os.path.realpath(args.build),
                    os.path.abspath(args.source), os.path.realpath(args.source)})
    failures += kit_list_failures(kit, listed_files(os.path.join(packages, kit)), trees)

    # Unpacked, the kit is the component Development as cmake --install puts it.
    root = os.path.join(args.work, "root")
    run(["dpkg", "-x", os.path.join(packages, kit), root], f"dpkg -x {kit}")
    found_files = layout.tree_files(os.path.join(root, "usr"))
    for path, digest in sorted(layout.tree_files(installed).items()):
        if path not in found_files:
            failures.append(f"{kit}: lacks /usr/{path}, which the install of Development has")
        elif found_files.pop(path) != digest:
            failures.append(f"{kit}: /usr/{path} differs from the install of Development")
    failures += [f"{kit}: /usr/{path} is not in the install of Development" for path in sorted(found_files)]
    failures += naming_failures(os.path.join(root, "usr", "lib", "cmake", "UefiModuleKit"), trees)

    images_root = os.path.join(args.work, "images-root")
    run(["dpkg", "-x", os.path.join(packages, images), images_root], f"dpkg -x {images}")
    failures += layout.check_tree(os.path.join(images_root, "usr"), args.images, args.source)

    if failures:
        sys.exit("\n".join(failures))
    if args.example:
        # The example makes its own scratch folder: it must lie outside the
        # repository, and this one is in the build tree.
        example = subprocess.run([sys.executable, args.example, "--prefix", os.path.join(root, "usr")]
                                 + example_arguments)
        if example.returncode != 0:
            sys.exit(f"the worked example failed against the unpacked {kit} (its output is above)")
    shutil.rmtree(args.work)
    print(f"{kit}: the component Development under /usr, relocatable; {images}: the installed layout under /usr")


if __name__ == "__main__":
    main()
