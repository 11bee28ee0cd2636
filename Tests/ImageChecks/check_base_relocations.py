#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every image can be loaded at any address: its base relocations are complete.

    check_base_relocations.py <image directory>

A firmware loads an image wherever it finds room and then adds the distance
from the image's ImageBase to every absolute address the base relocation table
names. An image needs that table only if it holds absolute addresses: code that
reaches its data RIP-relative holds none (Quellan and Borvik have no table),
a table of pointers holds one per entry (Vornak's). So "has a relocation
table" is not the rule; this is, for every shipped image (<dir>/*.efi) and
debug twin (<dir>/debug/*.efi):

  - the file header does not say IMAGE_FILE_RELOCS_STRIPPED and the optional
    header says DYNAMIC_BASE: the linker kept the base relocations (lld-link
    writes one for every absolute address it resolves, unless /fixed, which
    sets that flag), and the firmware may place the image anywhere;
  - a base relocation table, if there is one, lies inside one section; its
    blocks are well formed (page-aligned, at least their 8-byte header, an
    even size, inside the table); each entry is DIR64 (an absolute 64-bit
    address) or ABSOLUTE (a block's padding), and each DIR64 names 8 bytes of a
    loaded section that hold an address inside the image;
  - every 8 bytes of a loaded section (every section but the discardable ones:
    .reloc and the twin's .debug_*, which no code reads) that hold an address
    inside the image, at any offset, are named by a DIR64 entry. This is what
    makes "no table" a checked claim: an image without one holds no absolute
    address that would need one, and an image whose table lost an entry is
    caught at that entry. The bytes of another PE image that this one
    carries as data (VornakLauncher embeds Vornak.efi) are skipped: they hold
    that image's addresses at its own ImageBase, which its own loader
    relocates. Any other chance match of 8 bytes with an address of the image
    is rare (its upper 32 bits are those of ImageBase); if it happens, the
    finding names it.

Each finding names the file and the offset from the image base. The rules are
the kit's (Kit/Tools/check_image.py, base_relocation_findings()); this runs
them on a folder of images for the ctest images.All.BaseRelocations.

Exit status: 0 every image passed, 1 some did not (or no image found).
"""

import argparse
import glob
import os
import sys

from Tools import check_image, pe_image


def images(directory):
    return sorted(glob.glob(os.path.join(directory, "*.efi"))) + \
        sorted(glob.glob(os.path.join(directory, "debug", "*.efi")))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("directory", help="the image directory (build/images)")
    args = parser.parse_args(argv)
    paths = images(args.directory)
    if not paths:
        print(f"base relocations: no images in {args.directory}", file=sys.stderr)
        return 1
    failed = 0
    for path in paths:
        name = os.path.relpath(path, args.directory)
        try:
            found = check_image.base_relocation_findings(pe_image.from_file(path, name, pe_image.MACHINES["x64"]))
        except pe_image.PeError as error:
            found = [str(error)]
        if not found:
            print(f"{name}: loadable at any address")
            continue
        failed += 1
        for finding in found:
            print(f"  {name}: {finding}")
    if failed:
        print(f"{failed} of {len(paths)} images cannot be loaded at any address")
        return 1
    print(f"{len(paths)} images loadable at any address")
    return 0


if __name__ == "__main__":
    sys.exit(main())
