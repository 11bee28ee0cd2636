#!/usr/bin/env python3
"""The figures of scripts/report, from a configured and built report tree.

    report.py BUILD_DIR

prints, on stdout:
  1. per image, its file size, its debug twin's, and its sections (virtual
     size, size in the file); the deliverables beside their size targets;
  2. Quellan's interrupt handler as built and the check that it is one in-place
     64-bit increment with no call (Tests/ImageChecks/interrupt_handler.py);
  3. the print benchmark: per case the kit's and the host's CPU time per call
     (median of the repetitions), Host/Kit and its target;
  4. which targets are missed.
Progress goes to stderr. Exit status: 0 the report is complete and the handler
is right (missed targets are reported, not failed), 1 the handler check failed,
2 a tool failed.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "Tests", "ImageChecks"))
import interrupt_handler  # noqa: E402

DELIVERABLES = ["Quellan", "Vornak", "Borvik"]
# Firmware volumes and option ROMs are small: the shipped images' size limits.
SIZE_TARGETS = {"Quellan": 16384, "Vornak": 12288, "Borvik": 8192}
# Host/Kit the kit must reach, per kind of benchmark case.
RATIO_TARGETS = {"integer": 2.0, "string": 1.0}

# The benchmark's cases (Tests/Benchmark/PrintBenchmark.cpp), by what they print,
# without their "Ascii/" or "Unicode/" output prefix.
KNOWN_CASES = {
    "Int32 %d": "integer",
    "Int64 %ld": "integer",
    "Hex32 %x": "integer",
    "Unsigned64 %lu": "integer",
    "String 200": "string",
    "Wide string 200": "string",
    "Narrow string 200": "string",
    "Text 200": "string",
    "Mixed line": "mixed",
}
# A case not in the table: integer if its name shows integer conversions only,
# string if it names a string or text and no integer conversion; otherwise it
# stays unclassified rather than being held to a guessed target.
_INTEGER_NAME = re.compile(r"%[-+ #0-9.]*(l|ll|L)?[dDuxX]\b|\b(Int|Hex|Unsigned)\d+\b")
_STRING_NAME = re.compile(r"\b(string|text)\b", re.IGNORECASE)


def progress(message):
    print(f"report: {message}", file=sys.stderr, flush=True)


def classify(case):
    """'integer', 'string', 'mixed' or 'unclassified' for a case like 'Ascii/Int32 %d'."""
    name = case.split("/", 1)[1] if "/" in case else case
    if name in KNOWN_CASES:
        return KNOWN_CASES[name]
    integer, string = bool(_INTEGER_NAME.search(name)), bool(_STRING_NAME.search(name))
    if integer and not string:
        return "integer"
    if string and not integer:
        return "string"
    return "unclassified"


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


def medians(benchmark_json):
    """Median CPU time per run name, in ns, from the benchmark's JSON output."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    return {r["run_name"]: r["cpu_time"] * scale[r["time_unit"]]
            for r in benchmark_json["benchmarks"] if r.get("aggregate_name") == "median"}


def benchmark_rows(median):
    """One row per case with both a Kit and a Host run: (case, host function, kit ns,
    host ns, Host/Kit, kind, target or None, met or None)."""
    rows = []
    for case in sorted(name[:-4] for name in median if name.endswith("/Kit")):
        kit, host = median[case + "/Kit"], median.get(case + "/Host")
        if host is None or kit <= 0:
            continue
        kind = classify(case)
        target = RATIO_TARGETS.get(kind)
        ratio = host / kit
        rows.append((case, host_function(case), kit, host, ratio, kind, target,
                     None if target is None else ratio >= target))
    return rows


def benchmark_table(rows):
    """The table's lines; the case column is as wide as the longest case name."""
    width = max([len("case")] + [len(row[0]) for row in rows])
    lines = [f"{'case':<{width}}  {'host function':<13} {'kit ns':>9} {'host ns':>9} {'Host/Kit':>9}  target"]
    for case, function, kit, host, ratio, kind, target, met in rows:
        if target is None:
            verdict = f"none ({kind})"
        else:
            verdict = f">= {target:.1f} {kind}: {'met' if met else 'MISSED'}"
        lines.append(f"{case:<{width}}  {function:<13} {kit:>9.1f} {host:>9.1f} {ratio:>8.2f}x  {verdict}")
    return lines


def missed_ratios(rows):
    return [f"{case}: Host/Kit {ratio:.2f}, target >= {target:.1f} ({kind})"
            for case, _, _, _, ratio, kind, target, met in rows if met is False]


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

    progress("disassembling Print9InterruptHandler")
    heading("Print9InterruptHandler in Quellan.efi (disassembled from its debug twin)")
    listing = interrupt_handler.disassemble("llvm-objdump", os.path.join(images, "debug", "Quellan.efi"))
    print("\n".join(interrupt_handler.handler_body(listing)) or "(no Print9InterruptHandler in the image)")
    handler_ok, message = interrupt_handler.check(listing)
    print(f"\nCheck: {message}: {'yes' if handler_ok else 'FAILED'}")

    progress("running the print benchmark (5 repetitions of every case, about 40 s)")
    heading("Print library against the host (CPU time per call, median of 5 runs; "
            "Host/Kit above 1: the kit is faster)")
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "benchmark.json")
        run(os.path.join(build, "Tests", "Benchmark", "PrintBenchmark"), f"--benchmark_out={out}",
            "--benchmark_out_format=json", "--benchmark_repetitions=5", "--benchmark_min_time=0.2",
            "--benchmark_report_aggregates_only=true")
        with open(out) as f:
            benchmark = json.load(f)
    context = benchmark["context"]
    load = " ".join(f"{x:.2f}" for x in context.get("load_avg", []))
    print(f"{build}: release build without sanitizers; {context.get('num_cpus')} CPUs at "
          f"{context.get('mhz_per_cpu')} MHz, load average {load or 'unknown'}\n")
    rows = benchmark_rows(medians(benchmark))
    print("\n".join(benchmark_table(rows)))
    missed += missed_ratios(rows)
    unclassified = [row[0] for row in rows if row[5] == "unclassified"]

    heading("Targets")
    if missed:
        print(f"{len(missed)} missed:")
        print("\n".join(f"  {m}" for m in missed))
    else:
        print("all met")
    if unclassified:
        print("no target for the unclassified cases: " + ", ".join(unclassified))
    if not handler_ok:
        print(f"\nThe interrupt handler check FAILED: {message}")
    return 0 if handler_ok else 1


def main(argv):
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
