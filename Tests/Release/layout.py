# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The installed layout as README.md and docs/releases.md document it, and
the checks of a tree or an archive against it (Tests/Release's checks share
them).

Under the install prefix:

    share/print9/images/         Quellan.efi Vornak.efi Borvik.efi Quellan.rom
    share/print9/images/debug/   the three debug twins
    share/doc/print9/            README.md CHANGELOG.md LICENSE
    share/doc/print9/docs/       every docs/*.md

each file the same bytes as the build's (build/images) or the source tree's.
"""

import glob
import hashlib
import os
import tempfile

MODULES = ("Quellan", "Vornak", "Borvik")
IMAGES = "share/print9/images"
DOCS = "share/doc/print9"


def expected(images, source):
    """Each installed path (relative to the prefix) and the file it copies."""
    files = {}
    for module in MODULES:
        files[f"{IMAGES}/{module}.efi"] = os.path.join(images, module + ".efi")
        files[f"{IMAGES}/debug/{module}.efi"] = os.path.join(images, "debug", module + ".efi")
    files[f"{IMAGES}/Quellan.rom"] = os.path.join(images, "Quellan.rom")
    for document in ("README.md", "CHANGELOG.md", "LICENSE"):
        files[f"{DOCS}/{document}"] = os.path.join(source, document)
    for document in glob.glob(os.path.join(glob.escape(source), "docs", "*.md")):
        files[f"{DOCS}/docs/{os.path.basename(document)}"] = document
    return files


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return digest(f.read())


def compare(found, wanted, where):
    """Failures of a file list against the expected one. found maps each path
    to its content's digest, wanted each path to the file it must equal."""
    failures = []
    for path in sorted(set(wanted) - set(found)):
        failures.append(f"{where}: missing {path}")
    for path in sorted(set(found) - set(wanted)):
        failures.append(f"{where}: not expected {path}")
    for path in sorted(set(found) & set(wanted)):
        if found[path] != file_digest(wanted[path]):
            failures.append(f"{where}: {path} differs from {wanted[path]}")
    return failures


def tree_files(root, skip=None):
    """Every file under root (relative path: digest); symbolic links count as
    files, never followed. A folder whose relative path skip() takes is not
    walked at all (other tests may be changing what is inside it)."""
    files = {}
    for folder, folders, names in os.walk(root):
        if skip is not None:
            folders[:] = [name for name in folders
                          if not skip(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))]
        for name in names + [name for name in folders if os.path.islink(os.path.join(folder, name))]:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            files[relative] = "link" if os.path.islink(path) else file_digest(path)
    return files


def check_tree(root, images, source):
    """Failures of the tree under root against the layout."""
    return compare(tree_files(root), expected(images, source), root)


def run_folder(work):
    """A scratch folder of this run's own in WORK (made if missing): two test
    runs at once on one build never share one. The caller removes it once
    everything passed."""
    os.makedirs(work, exist_ok=True)
    return tempfile.mkdtemp(prefix="run-", dir=work)
