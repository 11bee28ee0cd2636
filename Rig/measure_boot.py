#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""How long OVMF takes to boot to the shell: from the firmware's empty variable
store template, and from the rig's cached store. A benchmark, not a test.

    measure_boot.py --vars-cache DIR [--runs 7]

Boots alternate (template, cached, template, ...) so that a change in the
machine's load falls on both. Each boot runs an empty script (the rig's FS0:
and reset -s). For each kind it prints the median of the runs: seconds from
QEMU's start to the rig's "shell started" (its first progress line of a boot,
at the shell's banner), and to power-off.

scripts/report --boot times its boots to the shell with one_boot() of this
module.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

from Rig.limits import limit
from Rig.ovmf_machine import Machine, boot, stage, transcript_of
from Rig.ovmf_store import cached_store, variable_store
from Rig.transcript import RigError


def one_boot(cache_dir):
    """One boot with an empty script: (seconds from QEMU's start to the rig's
    "shell started", seconds to power-off). cache_dir None boots a copy of the
    firmware's template, else of the cached store there (made first, if there is
    none, before the clock starts). Raises RigError if the boot did not reach
    the shell and power off."""
    work = tempfile.mkdtemp(prefix="ovmf-measure-")
    try:
        machine = Machine(work, stage(work, [], ["FS0:", "reset -s"]), variable_store(work, cache_dir))
        marks = {}
        started = time.monotonic()

        def progress(message):
            marks.setdefault("shell", time.monotonic() - started)

        raw, timed_out, _ = boot(machine, limit("ovmf", "boot"), os.path.join(work, "serial.log"), progress)
        ended = time.monotonic() - started
        if timed_out or transcript_of(raw, False) is None:
            raise RigError("a boot did not reach the shell and power off")
        if "shell" not in marks:
            raise RigError("the rig never reported that the shell started")
        return marks["shell"], ended
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vars-cache", required=True, metavar="DIR")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    cached_store(args.vars_cache)  # made before the clock starts
    results = {"template": [], "cached": []}
    for _ in range(args.runs):
        results["template"].append(one_boot(None))
        results["cached"].append(one_boot(args.vars_cache))
    for kind, runs in results.items():
        shell = statistics.median(run[0] for run in runs)
        total = statistics.median(run[1] for run in runs)
        print(f"{kind:8}  to the shell {shell:.2f} s  to power-off {total:.2f} s  (median of {len(runs)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
