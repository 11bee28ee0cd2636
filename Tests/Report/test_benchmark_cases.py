#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The print benchmark's table of cases, as scripts/report reads it: every case
runs as a Kit and a Host benchmark, both labelled with the same kind, a kind
the report knows (report.KINDS), so that no case of the table goes
unclassified; every ceiling of the report (report.KIT_CEILINGS) names a
case the benchmark runs, and a case without one is a mixed one. Runs the
benchmark briefly (its figures are not looked at).

    test_benchmark_cases.py --benchmark PATH
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest


from scripts.lib import report

BENCHMARK = None  # from --benchmark


class BenchmarkCases(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "benchmark.json")
            # Two repetitions, as few as give the median the report reads.
            subprocess.run([BENCHMARK, f"--benchmark_out={out}", "--benchmark_out_format=json",
                            "--benchmark_repetitions=2", "--benchmark_min_time=0.001",
                            "--benchmark_report_aggregates_only=true"],
                           check=True, stdout=subprocess.DEVNULL)
            with open(out) as f:
                cls.output = json.load(f)
        cls.median = report.medians(cls.output)

    def test_every_case_runs_on_both_sides_with_one_kind(self):
        cases = sorted({name.rsplit("/", 1)[0] for name in self.median})
        self.assertGreater(len(cases), 0)
        for case in cases:
            with self.subTest(case):
                self.assertEqual(sorted(name for name in self.median if name.rsplit("/", 1)[0] == case),
                                 [case + "/Host", case + "/Kit"])
                kit_label, host_label = self.median[case + "/Kit"][1], self.median[case + "/Host"][1]
                self.assertIn(kit_label, report.KINDS)
                self.assertEqual(host_label, kit_label)

    def test_every_case_is_a_row_of_the_report(self):
        rows = report.benchmark_rows(self.median)
        cases = {name.rsplit("/", 1)[0] for name in self.median}
        self.assertEqual({row.case for row in rows}, cases)
        self.assertEqual([row.case for row in rows if row.kind == "unclassified"], [])

    def test_every_ceiling_has_its_case_and_only_mixed_cases_have_none(self):
        rows = report.benchmark_rows(self.median)
        self.assertEqual(report.missed_ceilings([row._replace(under_ceiling=True) for row in rows]), [])
        self.assertLessEqual({row.case for row in rows if row.ceiling is None},
                             {row.case for row in rows if row.kind == "mixed"})


def main():
    global BENCHMARK
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--benchmark", required=True, metavar="PATH", help="the built PrintBenchmark")
    args, rest = parser.parse_known_args()
    BENCHMARK = args.benchmark
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
