#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The boot part of scripts/report (scripts/report --boot): wall times on a
built tree, each the median of several runs, beside its target.

    boot_report.py BUILD_DIR [--runs N]

BUILD_DIR is a configured and built tree of the preset "default", the one
scripts/test and scripts/demo use (scripts/report --boot builds it first, so
that no run builds anything). Each of the N rounds (default 5) runs, one after
the other:
  1. two boots of OVMF to the shell (Rig/measure_boot.py's boot): a cold one
     from a copy of the firmware's empty template store, and one from a copy
     of the rig's cached variable store in BUILD_DIR/ovmf-vars; seconds from
     QEMU's start to the rig's "shell started";
  2. scripts/demo;
  3. scripts/test, all tests, one ctest job per CPU it may use;
  4. scripts/test on two CPUs: taskset -c with the first two CPUs this process
     may use (nproc, which ctest's job count follows, then says 2; the report
     asks it).
Rounds, rather than all runs of one figure in a row, so that a change in the
machine's load falls on every figure. A figure whose run fails (the demo's
typical use differs, a test fails, a boot never reaches the shell) is not measured
and its runs stop; the others go on. Each run's output is kept in
BUILD_DIR/boot-report/.

Prints on stdout the machine (CPUs, load average at the start and at the end),
a table of the figures (runs, median, fastest, slowest, the CPUs the runs had,
the target and its verdict) and the targets missed. A target set for another
number of CPUs than the runs had does not apply: the report says so and does
not compare. The targets are scripts/lib/report.py's. Progress goes to stderr.
Exit status: 0 every figure was measured (missed targets are reported, not
failed), 2 a run or a tool failed.
"""

import argparse
import collections
import os
import shutil
import statistics
import subprocess
import sys
import time

from Rig import measure_boot
from Rig.ovmf_store import cached_store
from Rig.transcript import RigError
from scripts.lib import report

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

DEFAULT_RUNS = 5

# One figure as measured: key names its target in report.WALL_TIME_TARGETS
# (None: no target); cpus is how many CPUs its runs could use; seconds holds
# the runs that succeeded; failure says which run failed and how (None: none).
Figure = collections.namedtuple("Figure", "key title cpus seconds failure")
# One figure to measure: run(index) times run `index` (from 1) and returns its
# seconds, or raises RunFailed; run None: the figure cannot be run here.
Plan = collections.namedtuple("Plan", "key title cpus run")


class RunFailed(Exception):
    pass


def median(seconds):
    return statistics.median(seconds)


def verdict(figure):
    """The figure's target column, and the line of its missed target (None if not
    missed). A target set for another number of CPUs than the runs had is not
    applicable, whatever the figure; a failed figure is not measured."""
    target = report.WALL_TIME_TARGETS.get(figure.key)
    if target is None:
        return "none", None
    wanted = f"<= {target.seconds:g} s on {target.cpus} CPUs"
    if figure.cpus != target.cpus:
        return f"{wanted}: not applicable (the runs had {figure.cpus})", None
    if figure.failure is not None or not figure.seconds:
        return f"{wanted}: not measured", None
    value = median(figure.seconds)
    if value <= target.seconds:
        return f"{wanted}: met", None
    return f"{wanted}: MISSED", f"{figure.title}: median {value:.2f} s, target <= {target.seconds:g} s"


def table(figures):
    """The table's lines: a header and one line per figure; each column as wide as
    its longest entry. A failed figure shows no times."""
    def seconds(figure, pick):
        return "-" if figure.failure is not None or not figure.seconds else f"{pick(figure.seconds):.2f} s"

    rows = [("figure", "runs", "median", "fastest", "slowest", "CPUs", "target")]
    for figure in figures:
        rows.append((figure.title, str(len(figure.seconds)), seconds(figure, median), seconds(figure, min),
                     seconds(figure, max), str(figure.cpus), verdict(figure)[0]))
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]))]
    lines = []
    for row in rows:
        cells = [row[0].ljust(widths[0])] + [cell.rjust(width) for cell, width in zip(row[1:-1], widths[1:-1])]
        lines.append("  ".join(cells + [row[-1]]))
    return lines


def missed(figures):
    return [line for line in (verdict(figure)[1] for figure in figures) if line]


def not_applicable(figures):
    return [f"{figure.title}: the target is for {report.WALL_TIME_TARGETS[figure.key].cpus} CPUs, "
            f"the runs had {figure.cpus}"
            for figure in figures
            if figure.key in report.WALL_TIME_TARGETS and figure.cpus != report.WALL_TIME_TARGETS[figure.key].cpus]


def exit_status(figures):
    """2 if a figure's run failed, else 0: a missed target is no failure."""
    return 2 if any(figure.failure is not None for figure in figures) else 0


def machine_line(build, machine_cpus, usable_cpus, load_start, load_end):
    def load(values):
        return " ".join(f"{value:.2f}" for value in values)

    cpus = f"{machine_cpus} CPUs" + ("" if usable_cpus == machine_cpus else f", {usable_cpus} of them usable here")
    return (f"{build}: the test build (preset default); {cpus}; load average {load(load_start)} at the start, "
            f"{load(load_end)} at the end")


def measure(plans, runs, progress):
    """Figures from runs rounds of the plans, in order within each round; a plan
    whose run fails runs no more."""
    seconds = {plan.title: [] for plan in plans}
    failures = {}
    for index in range(1, runs + 1):
        for plan in plans:
            if plan.run is None or plan.title in failures:
                continue
            progress(f"round {index} of {runs}: {plan.title}")
            try:
                seconds[plan.title].append(plan.run(index))
                progress(f"{plan.title}: {seconds[plan.title][-1]:.2f} s")
            except RunFailed as error:
                failures[plan.title] = f"run {index} of {runs}: {error}"
                progress(f"{plan.title}: {failures[plan.title]}")
    return [Figure(plan.key, plan.title, plan.cpus, seconds[plan.title], failures.get(plan.title))
            for plan in plans]


def command_run(command, title, name, logs, environment):
    """A plan's run of a command: its wall time; its output goes to the log
    logs/<name>.<run>.log."""
    def run(index):
        log_path = os.path.join(logs, f"{name}.{index}.log")
        started = time.monotonic()
        with open(log_path, "wb") as log:
            status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                    env=environment, cwd=ROOT).returncode
        seconds = time.monotonic() - started
        if status:
            raise RunFailed(f"{title} exited with {status} (its output: {log_path})")
        return seconds
    return run


def boot_run(cache_dir):
    def run(_index):
        try:
            return measure_boot.one_boot(cache_dir)[0]
        except RigError as error:
            raise RunFailed(str(error)) from None
    return run


def two_cpus(usable):
    """The taskset list of the first two usable CPUs and what nproc says under it
    (None, None if fewer than two are usable)."""
    if len(usable) < 2:
        return None, None
    chosen = ",".join(str(cpu) for cpu in sorted(usable)[:2])
    said = subprocess.run(["taskset", "-c", chosen, "nproc"], capture_output=True, text=True, check=True).stdout
    return chosen, int(said)


def plans_for(build, usable):
    logs = os.path.join(build, "boot-report")
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    environment = dict(os.environ, BUILD_DIR=build)
    demo, test = os.path.join(ROOT, "scripts", "demo"), os.path.join(ROOT, "scripts", "test")
    chosen, pinned = two_cpus(usable)
    pinned_title = f"taskset -c {chosen or '0,1'} scripts/test"
    return [
        Plan(None, "OVMF to the shell (cold: the template store)", len(usable), boot_run(None)),
        Plan(None, "OVMF to the shell (cached store)", len(usable), boot_run(os.path.join(build, "ovmf-vars"))),
        Plan("demo", "scripts/demo", len(usable), command_run([demo], "scripts/demo", "demo", logs, environment)),
        Plan("test", "scripts/test", len(usable), command_run([test], "scripts/test", "test", logs, environment)),
        Plan("test on 2 CPUs", pinned_title, pinned if chosen else len(usable),
             command_run(["taskset", "-c", chosen, test], pinned_title, "test-on-2-cpus", logs, environment)
             if chosen else None),
    ]


def boot_report(build, runs):
    usable = os.sched_getaffinity(0)
    load_start = os.getloadavg()
    plans = plans_for(build, usable)
    # Made before any clock starts (one boot, if the tree has none yet).
    cached_store(os.path.join(build, "ovmf-vars"), report.progress)
    rounds = f"{runs} round{'s' if runs > 1 else ''}"
    report.progress(f"{rounds} of {len(plans)} figures; a round takes about 3 minutes on 15 CPUs, "
                    f"most of it the test command on two")
    figures = measure(plans, runs, report.progress)
    load_end = os.getloadavg()

    report.heading(f"Wall times on a built tree (median of {runs} run{'s' if runs > 1 else ''} each)")
    print(machine_line(build, os.cpu_count(), len(usable), load_start, load_end) + "\n")
    print("\n".join(table(figures)))
    failed = [f"{figure.title}: not measured: {figure.failure}" for figure in figures if figure.failure]
    if failed:
        print()
        print("\n".join(failed))

    report.heading("Targets")
    misses = missed(figures)
    if misses:
        print(f"{len(misses)} missed:")
        print("\n".join(f"  {line}" for line in misses))
    elif not failed:
        print("all met" + (" that apply" if not_applicable(figures) else ""))
    else:
        print("none missed of those measured")
    for line in not_applicable(figures):
        print(f"not applicable: {line}")
    return exit_status(figures)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", metavar="BUILD_DIR")
    parser.add_argument("--runs", type=int, default=DEFAULT_RUNS, help=f"runs of each figure (default {DEFAULT_RUNS})")
    args = parser.parse_args(argv[1:])
    if args.runs < 1:
        parser.error("--runs takes a number of at least 1")
    try:
        return boot_report(os.path.abspath(args.build), args.runs)
    except (OSError, subprocess.CalledProcessError, RigError) as error:
        detail = getattr(error, "stderr", None) or ""
        print(f"report: failed: {error}\n{detail}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("report: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv))
