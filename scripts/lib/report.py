#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The figures of scripts/report, from a configured and built report tree.

    report.py BUILD_DIR
    report.py --targets     the targets alone (scripts/report's help shows them)

prints, on stdout:
  1. per image, its file size, its debug twin's, and its sections (virtual
     size, size in the file); the deliverables beside their size targets;
  2. the print library's own size: code and read-only data of PrintLibAll.efi
     (all twelve print routines kept, checks in) minus PrintLibNone.efi (the
     same image without them), beside its target;
  3. Quellan's interrupt handler as built and the check that it is one in-place
     64-bit increment with no call (Rig/ImageReaders/interrupt_handler.py);
  4. the print benchmark: per case the kit's and the host's CPU time per call
     (median of the repetitions), Host/Kit for information, and the case's
     ceiling on the kit's own time (the lowest of the peer libraries' times on
     that case, and which peer that is), for the benchmark as the host builds
     it and as the images build the library (general registers only);
  5. which targets are missed: none on a quiet machine, so a miss is a
     regression.
Progress goes to stderr. Exit status: 0 the report is complete and the handler
is right (missed targets are reported, not failed), 1 the handler check failed,
2 a tool failed.
"""

import collections
import json
import os
import re
import subprocess
import sys
import tempfile


from Rig.ImageReaders import interrupt_handler

DELIVERABLES = ["Quellan", "Vornak", "Borvik"]

# The targets, all of them here; docs/report.md and the help of scripts/report
# quote them.
#
# Firmware volumes and option ROMs are small: the shipped images' size limits.
SIZE_TARGETS = {"Quellan": 7168, "Vornak": 7168, "Borvik": 5120}
# The print library's own size, in bytes of code and read-only data, with the
# routines' parameter checks and the texts of their reports kept in.
LIBRARY_SIZE_TARGET = 5120
# Every case stays at least as fast as each peer library measured on it: the
# kit's own CPU time per call, at most the lowest of the peers' times, each
# peer built at -Oz and measured side by side with the kit on this machine (ns
# per call; given with the targets, the report does not build or run them):
# EDK II's print library on every case but the mixed lines, systemd-boot's
# printf on the Unicode cases (CHAR16 output, UnicodeSPrint) with the mixed
# line. glibc's snprintf/swprintf is shown beside them for information only:
# it copies long texts with vector instructions that firmware code may not
# use. The ASCII mixed line has no peer's figure and so no ceiling.
PEER_TIMES_NS = {
    "EDK II": {
        "Ascii/Int32 %d": 43.7,
        "Ascii/Int64 %ld": 54.6,
        "Ascii/Hex32 %x": 42.5,
        "Ascii/Unsigned64 %lu": 72.2,
        "Ascii/String 200": 445.0,  # %a
        "Ascii/Wide string 200": 446.0,  # %s
        "Ascii/Text 200": 1369.0,
        "Unicode/Int32 %d": 49.7,
        "Unicode/Int64 %ld": 57.5,
        "Unicode/Hex32 %x": 45.4,
        "Unicode/Unsigned64 %lu": 78.9,
        "Unicode/String 200": 453.0,  # %s
        "Unicode/Narrow string 200": 458.0,  # %a
        "Unicode/Text 200": 1342.0,
    },
    "systemd-boot": {
        "Unicode/Int32 %d": 32.1,
        "Unicode/Int64 %ld": 34.3,
        "Unicode/Hex32 %x": 31.3,
        "Unicode/Unsigned64 %lu": 45.1,
        "Unicode/String 200": 103.9,  # %s
        "Unicode/Narrow string 200": 214.2,  # %a
        "Unicode/Text 200": 226.2,
        "Unicode/Mixed line": 93.8,
    },
}


def lowest_peer_times(peers):
    """{case: (ceiling in ns, the peer that sets it)}: per case the lowest of the
    peers' times (the first peer listed on a tie)."""
    ceilings = {}
    for peer, times in peers.items():
        for case, ns in times.items():
            if case not in ceilings or ns < ceilings[case][0]:
                ceilings[case] = (ns, peer)
    return ceilings


# Per case its ceiling and the peer that sets it.
KIT_CEILINGS = lowest_peer_times(PEER_TIMES_NS)
# The boot part (scripts/report --boot, scripts/lib/boot_report.py): wall times
# on a built tree in seconds, the median of the runs at most this, each set on
# a machine of so many CPUs; on another count it does not apply. The boot to
# the shell has no target of its own.
WallTimeTarget = collections.namedtuple("WallTimeTarget", "seconds cpus")
WALL_TIME_TARGETS = {
    "demo": WallTimeTarget(4.5, 15),  # scripts/demo
    "test": WallTimeTarget(10.0, 15),  # scripts/test, all tests
    "test on 2 CPUs": WallTimeTarget(60.0, 2),  # taskset -c 0,1 scripts/test
}

# The print benchmark's two builds (Tests/Benchmark/), each held to the same
# ceilings: (name in the report's lines, executable, what it measures). The
# second compiles the print library as the images do, with general registers
# only.
BENCHMARK_BUILDS = (
    ("host build", "PrintBenchmark", "as the host compiles it"),
    ("general registers", "PrintBenchmarkGeneralRegisters", "with general registers only, as the images build it"),
)

# The two test-only images whose difference is the print library's size
# (PrintLibSize/ among the firmware tests' images), the sections that count (code and
# read-only data), and the routines the first keeps and the second must not.
LIBRARY_IMAGES = ("PrintLibAll", "PrintLibNone")
LIBRARY_SECTIONS = (".text", ".rdata")
PRINT_ROUTINES = (
    "UnicodeVSPrint", "UnicodeBSPrint", "UnicodeSPrint",
    "UnicodeVSPrintAsciiFormat", "UnicodeBSPrintAsciiFormat", "UnicodeSPrintAsciiFormat",
    "AsciiVSPrint", "AsciiBSPrint", "AsciiSPrint",
    "AsciiVSPrintUnicodeFormat", "AsciiBSPrintUnicodeFormat", "AsciiSPrintUnicodeFormat",
)

# The kinds of benchmark case, by what a case prints. The benchmark's own table
# of cases (PrintBenchmark.cpp) gives each case its kind, as the label of its
# runs in the JSON output; every integer and string case has a ceiling above,
# a mixed one only if a peer measured it.
KINDS = ("integer", "string", "mixed")


def progress(message):
    print(f"report: {message}", file=sys.stderr, flush=True)


def kind_of(label):
    """The kind a run's label gives, one of KINDS, or 'unclassified' for a label the
    report does not know (or none)."""
    return label if label in KINDS else "unclassified"


def host_function(case):
    return "snprintf" if case.startswith("Ascii/") else "swprintf" if case.startswith("Unicode/") else "?"


def parse_sections(readobj_text):
    """(name, virtual size, size in the file) of each section in llvm-readobj --sections output."""
    return [(name, int(virtual, 16), int(raw))
            for name, virtual, raw in re.findall(
                r"Name: (\S+).*?\n\s*VirtualSize: (0x[0-9A-Fa-f]+).*?\n\s*RawDataSize: (\d+)", readobj_text, re.S)]


def size_line(name, size, twin_size):
    """The image's line and, for a deliverable, its target; returns (line, missed target or None)."""
    line = f"{name}.efi: {size} bytes, debug twin {twin_size} bytes"
    target = SIZE_TARGETS.get(name)
    if target is None:
        return line + ("" if name in DELIVERABLES else "  (test-only)"), None
    if size <= target:
        return f"{line}; target <= {target}: met", None
    return f"{line}; target <= {target}: MISSED", f"{name}.efi is {size} bytes, target <= {target}"


def defined_symbols(nm_text):
    """The names llvm-nm --defined-only lists ("<address> <type> <name>" lines)."""
    return set(re.findall(r"^[0-9A-Fa-f]+ [A-Za-z] (\S+)$", nm_text, re.M))


def library_size(kept_sections, without_sections, kept_symbols, without_symbols):
    """The print library's size from the two images' sections (parse_sections) and
    their debug twins' symbols (defined_symbols): (lines, missed target or None).
    The figure is the difference of the .text and .rdata virtual sizes; it only
    stands if the first image defines all twelve routines and the second none."""
    kept, without = LIBRARY_IMAGES
    problems = []
    lacking = [r for r in PRINT_ROUTINES if r not in kept_symbols]
    if lacking:
        problems.append(f"{kept}.efi lacks {', '.join(lacking)}")
    present = [r for r in PRINT_ROUTINES if r in without_symbols]
    if present:
        problems.append(f"{without}.efi has {', '.join(present)}")

    sizes = [{name: virtual for name, virtual, _ in sections} for sections in (kept_sections, without_sections)]
    names = list(dict.fromkeys(name for sections in (kept_sections, without_sections) for name, _, _ in sections))
    lines = [f"  {'section':<10} {kept + '.efi':>17} {without + '.efi':>17} {'difference':>11}"]
    for name in names:
        a, b = sizes[0].get(name, 0), sizes[1].get(name, 0)
        lines.append(f"  {name:<10} {a:>17} {b:>17} {a - b:>11}")
    parts = {name: sizes[0].get(name, 0) - sizes[1].get(name, 0) for name in LIBRARY_SECTIONS}
    total = sum(parts.values())
    lines.append("")
    if problems:
        text = "; ".join(problems)
        return lines + [f"Print library: not measured: {text}"], f"print library not measured: {text}"
    summary = " + ".join(f"{name} {size}" for name, size in parts.items())
    verdict = "met" if total <= LIBRARY_SIZE_TARGET else "MISSED"
    lines.append(f"Print library: {total} bytes of code and read-only data ({summary}); "
                 f"target <= {LIBRARY_SIZE_TARGET}: {verdict}")
    missed = None if total <= LIBRARY_SIZE_TARGET else \
        f"print library is {total} bytes of code and read-only data, target <= {LIBRARY_SIZE_TARGET}"
    return lines, missed


def medians(benchmark_json):
    """(median CPU time in ns, label) per run name, from the benchmark's JSON output."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    return {r["run_name"]: (r["cpu_time"] * scale[r["time_unit"]], r.get("label", ""))
            for r in benchmark_json["benchmarks"] if r.get("aggregate_name") == "median"}


# One benchmark case: the kit's and the host's time, Host/Kit (information
# only), the case's kind, and the kit's time against the case's ceiling and
# the peer that sets it (None: no ceiling; peer and under_ceiling are then
# None too).
Row = collections.namedtuple("Row", "case function kit host ratio kind ceiling peer under_ceiling")


def benchmark_rows(median, ceilings=None):
    """One Row per case with both a Kit and a Host run, sorted by case; the kind
    is the one the Kit run's label gives, the ceiling and its peer the case's
    own in ceilings ({case: (ns, peer)}, default KIT_CEILINGS)."""
    ceilings = KIT_CEILINGS if ceilings is None else ceilings
    rows = []
    for case in sorted(name[:-4] for name in median if name.endswith("/Kit")):
        (kit, label), host = median[case + "/Kit"], median.get(case + "/Host", (None, ""))[0]
        if host is None or kit <= 0:
            continue
        ceiling, peer = ceilings.get(case, (None, None))
        rows.append(Row(case, host_function(case), kit, host, host / kit, kind_of(label),
                        ceiling, peer, None if ceiling is None else kit <= ceiling))
    return rows


def benchmark_table(rows):
    """The table's lines; the case column is as wide as its longest entry."""
    ceilings = [f"none ({row.kind})" if row.ceiling is None else
                f"kit <= {row.ceiling:g} ns ({row.peer}): {'met' if row.under_ceiling else 'MISSED'}"
                for row in rows]
    width = max([len("case")] + [len(row.case) for row in rows])
    lines = [f"{'case':<{width}}  {'host function':<13} {'kit ns':>9} {'host ns':>9} {'Host/Kit':>9}  ceiling"]
    for row, ceiling in zip(rows, ceilings):
        lines.append(f"{row.case:<{width}}  {row.function:<13} {row.kit:>9.1f} {row.host:>9.1f} "
                     f"{row.ratio:>8.2f}x  {ceiling}")
    return lines


def missed_ceilings(rows, ceilings=None, build=""):
    """The cases slower than their ceiling, and each ceiling whose case the
    benchmark did not measure (a target nothing checks is a miss too); build,
    if given, names the benchmark's build in each line."""
    ceilings = KIT_CEILINGS if ceilings is None else ceilings
    measured = {row.case for row in rows}
    where = f" ({build})" if build else ""
    return [f"{row.case}{where}: kit {row.kit:.1f} ns, ceiling <= {row.ceiling:g} ns "
            f"({row.peer} at -Oz on this case)"
            for row in rows if row.under_ceiling is False] + \
        [f"{case}{where}: not measured (the benchmark ran no such case), ceiling <= {ceiling:g} ns"
         for case, (ceiling, _) in sorted(ceilings.items()) if case not in measured]


def heading(text):
    print(f"\n== {text}\n")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def report(build):
    images = os.path.join(build, "images")
    missed = []

    progress("reading the images' sections")
    heading("Image sizes by section (shipped images; the debug twins carry DWARF besides)")
    names = sorted(f[:-4] for f in os.listdir(images) if f.endswith(".efi"))
    names = [n for n in DELIVERABLES if n in names] + [n for n in names if n not in DELIVERABLES]
    for name in names:
        path = os.path.join(images, f"{name}.efi")
        twin = os.path.join(images, "debug", f"{name}.efi")
        line, miss = size_line(name, os.path.getsize(path), os.path.getsize(twin))
        print(line)
        if miss:
            missed.append(miss)
        print(f"  {'section':<10} {'virtual size':>12} {'raw size':>10}")
        for section, virtual, raw in parse_sections(run("llvm-readobj", "--sections", path)):
            print(f"  {section:<10} {virtual:>12} {raw:>10}")
        print()
    for name in DELIVERABLES:
        if name not in names:
            missed.append(f"{name}.efi was not built")

    progress("measuring the print library")
    kept, without = LIBRARY_IMAGES
    heading(f"Print library's own size ({kept}.efi minus {without}.efi)")
    print(f"{kept}.efi keeps all twelve print routines, with their parameter checks and the texts of their\n"
          f"assertion reports; {without}.efi is the same image without them. The figure is the difference\n"
          f"of their code and read-only data ({' and '.join(LIBRARY_SECTIONS)}, virtual sizes in bytes).\n")
    absent = [name for name in LIBRARY_IMAGES if name not in names]
    if absent:
        print(f"Print library: not measured: {', '.join(absent)} not built")
        missed.append(f"print library not measured: {', '.join(absent)} not built")
    else:
        sections = [parse_sections(run("llvm-readobj", "--sections", os.path.join(images, f"{name}.efi")))
                    for name in LIBRARY_IMAGES]
        symbols = [defined_symbols(run("llvm-nm", "--defined-only", os.path.join(images, "debug", f"{name}.efi")))
                   for name in LIBRARY_IMAGES]
        lines, miss = library_size(*sections, *symbols)
        print("\n".join(lines))
        if miss:
            missed.append(miss)

    progress("disassembling Print9InterruptHandler")
    heading("Print9InterruptHandler in Quellan.efi (disassembled from its debug twin)")
    listing = interrupt_handler.disassemble("llvm-objdump", os.path.join(images, "debug", "Quellan.efi"))
    print("\n".join(interrupt_handler.handler_body(listing)) or "(no Print9InterruptHandler in the image)")
    handler_ok, message = interrupt_handler.check(listing)
    print(f"\nCheck: {message}: {'yes' if handler_ok else 'FAILED'}")

    unclassified, uncapped = [], []
    for name, binary, built in BENCHMARK_BUILDS:
        progress(f"running the print benchmark {built} (5 repetitions of every case, about 40 s)")
        heading(f"Print library against its ceilings, {built} (CPU time per call, median of 5 runs)")
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "benchmark.json")
            run(os.path.join(build, "Tests", "Benchmark", binary), f"--benchmark_out={out}",
                "--benchmark_out_format=json", "--benchmark_repetitions=5", "--benchmark_min_time=0.2",
                "--benchmark_report_aggregates_only=true")
            with open(out) as f:
                benchmark = json.load(f)
        context = benchmark["context"]
        load = " ".join(f"{x:.2f}" for x in context.get("load_avg", []))
        print(f"{build}: release build without sanitizers; {context.get('num_cpus')} CPUs at "
              f"{context.get('mhz_per_cpu')} MHz, load average {load or 'unknown'}")
        print("Each case's ceiling is the lowest of the peers' times on it (-Oz, this machine), and the\n"
              "peer that sets it is named. The host is glibc, for information: Host/Kit above 1, the kit\n"
              "is faster.\n")
        rows = benchmark_rows(medians(benchmark))
        print("\n".join(benchmark_table(rows)))
        missed += missed_ceilings(rows, build=name)
        unclassified += [f"{row.case} ({name})" for row in rows if row.kind == "unclassified"]
        uncapped += [f"{row.case} ({name})" for row in rows if row.ceiling is None and row.kind != "mixed"]

    heading("Targets")
    if missed:
        print(f"{len(missed)} missed:")
        print("\n".join(f"  {m}" for m in missed))
    else:
        print("all met")
    if unclassified:
        print("cases the report does not know the kind of: " + ", ".join(unclassified))
    if uncapped:
        print("no ceiling for: " + ", ".join(uncapped))
    if not handler_ok:
        print(f"\nThe interrupt handler check FAILED: {message}")
    return 0 if handler_ok else 1


def targets():
    """The targets, as scripts/report's help shows them."""
    sizes = ", ".join(f"{name}.efi {size:,}" for name, size in SIZE_TARGETS.items())
    ceilings = "\n".join(f"    {case:<26} {ns:>7,g} ns  ({peer})" for case, (ns, peer) in KIT_CEILINGS.items())
    demo, test, two = (WALL_TIME_TARGETS[name] for name in ("demo", "test", "test on 2 CPUs"))
    return "\n".join([
        "The targets (scripts/lib/report.py):",
        f"  size of the shipped images, at most (bytes): {sizes}",
        f"  the print library's code and read-only data, at most {LIBRARY_SIZE_TARGET:,} bytes",
        "  the kit's own CPU time per call, at most the lowest of the peers' on the same case"
        f" ({', '.join(PEER_TIMES_NS)}; -Oz, this machine), in both benchmark builds:",
        ceilings,
        f"  wall time on a built tree, median at most (scripts/report --boot): the demo "
        f"{demo.seconds:g} s on {demo.cpus} CPUs; the test command {test.seconds:g} s on {test.cpus} CPUs "
        f"and {two.seconds:g} s on {two.cpus} (taskset)",
    ])


def main(argv):
    if argv[1:] == ["--targets"]:
        print(targets())
        return 0
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        print(__doc__, file=sys.stderr)
        return 0 if len(argv) == 2 else 2
    try:
        return report(argv[1])
    except (OSError, subprocess.CalledProcessError) as error:
        detail = getattr(error, "stderr", None) or ""
        print(f"report: failed: {error}\n{detail}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
