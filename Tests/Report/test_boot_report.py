#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""scripts/report --boot's figures on canned timings: the median, the verdicts
against the targets, the rule that a target set for another number of CPUs
does not apply, the rounds of runs, the printed table and the exit status.
Nothing here times anything."""

import unittest


from scripts.lib import boot_report, report

DEMO = report.WALL_TIME_TARGETS["demo"]
TEST = report.WALL_TIME_TARGETS["test"]
TWO = report.WALL_TIME_TARGETS["test on 2 CPUs"]


def figure(key, seconds, cpus=None, failure=None, title=None):
    """A measured figure; cpus defaults to its target's."""
    target = report.WALL_TIME_TARGETS.get(key)
    return boot_report.Figure(key, title or str(key), cpus if cpus is not None else (target.cpus if target else 15),
                              list(seconds), failure)


class Median(unittest.TestCase):
    CASES = [
        ("one run", [5.0], 5.0),
        ("odd, in run order", [3.0, 1.0, 2.0], 2.0),
        ("even: the mean of the middle two", [4.0, 1.0, 3.0, 2.0], 2.5),
        ("one slow run moves it not", [4.0, 4.1, 4.2, 4.3, 30.0], 4.2),
    ]

    def test_cases(self):
        for name, seconds, expected in self.CASES:
            with self.subTest(name):
                self.assertAlmostEqual(boot_report.median(seconds), expected)


class Verdicts(unittest.TestCase):
    # (case, figure, the target column, missed?)
    CASES = [
        ("at the target", figure("demo", [DEMO.seconds] * 5), f"<= {DEMO.seconds:g} s on {DEMO.cpus} CPUs: met",
         False),
        ("just over", figure("demo", [DEMO.seconds + 0.01] * 5), f"<= {DEMO.seconds:g} s on {DEMO.cpus} CPUs: MISSED",
         True),
        ("the median decides, not one slow run",
         figure("test", [TEST.seconds - 1] * 3 + [TEST.seconds * 10] * 2), "met", False),
        ("the median decides, not one fast run",
         figure("test", [1.0] * 2 + [TEST.seconds + 1] * 3), "MISSED", True),
        ("fewer CPUs than the target's", figure("test", [1.0], cpus=TEST.cpus - 7),
         f"not applicable (the runs had {TEST.cpus - 7})", False),
        ("more CPUs than the target's", figure("demo", [DEMO.seconds * 2], cpus=DEMO.cpus + 1),
         f"not applicable (the runs had {DEMO.cpus + 1})", False),
        ("two CPUs, under", figure("test on 2 CPUs", [TWO.seconds - 0.5]), f"<= {TWO.seconds:g} s on 2 CPUs: met",
         False),
        ("two CPUs, over", figure("test on 2 CPUs", [TWO.seconds + 0.5]), "MISSED", True),
        ("the two-CPU target with the machine's CPUs", figure("test on 2 CPUs", [1.0], cpus=15),
         "not applicable (the runs had 15)", False),
        ("a failed run", figure("test", [1.0], failure="run 2 of 5: exited with 8"), "not measured", False),
        ("not applicable before not measured", figure("test", [], cpus=4, failure="run 1 of 5: exited with 8"),
         "not applicable (the runs had 4)", False),
        ("no target", figure(None, [99.0]), "none", False),
    ]

    def test_cases(self):
        for name, case, column, missed in self.CASES:
            with self.subTest(name):
                text, miss = boot_report.verdict(case)
                self.assertTrue(text.endswith(column), text)
                self.assertEqual(miss is not None, missed, text)

    def test_missed_line(self):
        _, miss = boot_report.verdict(figure("demo", [4.0, 6.0, 5.25], title="scripts/demo"))
        self.assertEqual(miss, f"scripts/demo: median 5.25 s, target <= {DEMO.seconds:g} s")

    def test_only_missed_targets_are_listed(self):
        figures = [figure("demo", [DEMO.seconds + 1], title="scripts/demo"),
                   figure("test", [TEST.seconds * 2], cpus=8, title="scripts/test"),
                   figure("test on 2 CPUs", [TWO.seconds + 1], failure="run 1 of 5: exited with 8", title="pinned"),
                   figure(None, [1000.0], title="boot")]
        self.assertEqual([line.split(":")[0] for line in boot_report.missed(figures)], ["scripts/demo"])
        self.assertEqual(boot_report.not_applicable(figures),
                         [f"scripts/test: the target is for {TEST.cpus} CPUs, the runs had 8"])

    def test_exit_status(self):
        # A missed or not applicable target is reported, not failed; a failed run fails.
        CASES = [
            ("all met", [figure("demo", [1.0]), figure("test", [1.0])], 0),
            ("missed", [figure("demo", [DEMO.seconds * 3]), figure(None, [1.0])], 0),
            ("not applicable", [figure("demo", [1.0], cpus=2)], 0),
            ("a run failed", [figure("demo", [1.0]), figure("test", [], failure="run 1 of 5: exited with 8")], 2),
        ]
        for name, figures, status in CASES:
            with self.subTest(name):
                self.assertEqual(boot_report.exit_status(figures), status)


class Rounds(unittest.TestCase):
    def test_rounds_and_a_failing_figure(self):
        calls = []

        def plan(title, times, fail_at=None):
            def run(index):
                calls.append((title, index))
                if index == fail_at:
                    raise boot_report.RunFailed("exited with 8")
                return times[index - 1]
            return boot_report.Plan(title, title, 15, run)

        plans = [plan("boot", [4.0, 5.0, 6.0]), plan("demo", [7.0, 8.0, 9.0], fail_at=2),
                 boot_report.Plan("pinned", "pinned", 1, None)]
        figures = boot_report.measure(plans, 3, lambda message: None)
        # Round by round; the failing figure runs no more, the one that cannot
        # run never does, the others go on.
        self.assertEqual(calls, [("boot", 1), ("demo", 1), ("boot", 2), ("demo", 2), ("boot", 3)])
        self.assertEqual(figures, [boot_report.Figure("boot", "boot", 15, [4.0, 5.0, 6.0], None),
                                   boot_report.Figure("demo", "demo", 15, [7.0], "run 2 of 3: exited with 8"),
                                   boot_report.Figure("pinned", "pinned", 1, [], None)])


class Table(unittest.TestCase):
    FIGURES = [
        figure(None, [4.71, 4.5, 5.02], title="OVMF to the shell (cached store)"),
        figure("demo", [6.0, 5.5, 7.25], title="scripts/demo"),
        figure("test", [50.0, 61.5, 48.25], cpus=8, title="scripts/test"),
        figure("test on 2 CPUs", [150.0], failure="run 2 of 3: exited with 8", title="taskset -c 0,1 scripts/test"),
    ]

    def test_lines(self):
        lines = boot_report.table(self.FIGURES)
        self.assertEqual(len(lines), 5)
        header = lines[0]
        self.assertEqual(header.split(), ["figure", "runs", "median", "fastest", "slowest", "CPUs", "target"])
        rows = dict(zip((f.title for f in self.FIGURES), lines[1:]))
        self.assertEqual(rows["scripts/demo"][len("OVMF to the shell (cached store)"):].split()[:8],
                         ["3", "6.00", "s", "5.50", "s", "7.25", "s", "15"])
        self.assertTrue(rows["scripts/demo"].endswith(f"<= {DEMO.seconds:g} s on {DEMO.cpus} CPUs: MISSED"))
        self.assertTrue(rows["scripts/test"].endswith("not applicable (the runs had 8)"))
        self.assertTrue(rows["OVMF to the shell (cached store)"].endswith("  none"))
        # A failed figure shows the runs it had but no times.
        self.assertEqual(rows["taskset -c 0,1 scripts/test"].split()[4:9], ["1", "-", "-", "-", "2"])

    def test_columns_line_up(self):
        figures = self.FIGURES + [figure(None, [123.456], title="a title longer than any of the others")]
        lines = boot_report.table(figures)
        header = lines[0]
        for line in lines[1:]:
            with self.subTest(line):
                # The numbers end where their heading ends; the target starts
                # where its heading starts.
                for heading in ("runs", "median", "fastest", "slowest", "CPUs"):
                    end = header.index(heading) + len(heading)
                    self.assertNotEqual(line[end - 1], " ", heading)
                    self.assertEqual(line[end], " ", heading)
                self.assertNotEqual(line[header.index("target")], " ")
                self.assertEqual(line[header.index("target") - 1], " ")
        self.assertIn("123.46 s", lines[-1])

    def test_machine_line(self):
        CASES = [
            ("all usable", 15, 15, "15 CPUs; load average 4.04 4.20 3.88 at the start, 9.50 8.00 6.25 at the end"),
            ("fewer usable", 15, 4, "15 CPUs, 4 of them usable here; load average"),
        ]
        for name, machine, usable, text in CASES:
            with self.subTest(name):
                line = boot_report.machine_line("/b", machine, usable, (4.04, 4.2, 3.88), (9.5, 8.0, 6.25))
                self.assertTrue(line.startswith("/b: the test build (preset default); "), line)
                self.assertIn(text, line)


if __name__ == "__main__":
    unittest.main(verbosity=2)
