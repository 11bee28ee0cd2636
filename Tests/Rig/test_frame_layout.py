#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""frame_layout on canned disassembly (AT&T syntax, as gdb prints it): the frame
at each instruction of the shapes the compiler emits."""

import unittest

from Rig.Debug import frame_layout


def function(*lines):
    """(instructions, start, end) of one function, each instruction 4 bytes long."""
    code = [(0x1000 + 4 * i, text, 4) for i, text in enumerate(lines)]
    return code, 0x1000, 0x1000 + 4 * len(lines)


def frames(*lines):
    """(depth, frame, saved) at each instruction, None where the code is not reached."""
    code, start, end = function(*lines)
    states = frame_layout.layout(code, start, end)
    return [None if a not in states else (states[a].depth, states[a].frame, states[a].saved)
            for a, _, _ in code]


class FrameLayout(unittest.TestCase):
    CASES = [
        ("leaf without a frame", ["mov    0x8(%rax),%rax", "ret"],
         [(8, None, {}), (8, None, {})]),
        ("stack frame, a call, an early exit", [
            "sub    $0x28,%rsp",
            "call   0x2000 <UnicodeSPrint(CHAR16*, UINTN, CHAR16 const*, ...)>",
            "je     0x1010 <F+16>",
            "call   *0x8(%rcx)",
            "add    $0x28,%rsp",
            "ret"],
         [(8, None, {}), (48, None, {}), (48, None, {}), (48, None, {}), (48, None, {}), (8, None, {})]),
        ("pushed registers, popped on the way out", [
            "push   %rsi",
            "push   %rdi",
            "sub    $0x28,%rsp",
            "add    $0x28,%rsp",
            "pop    %rdi",
            "pop    %rsi",
            "ret"],
         [(8, None, {}), (16, None, {"rsi": -16}), (24, None, {"rsi": -16, "rdi": -24}),
          (64, None, {"rsi": -16, "rdi": -24}), (24, None, {"rsi": -16, "rdi": -24}),
          (16, None, {"rsi": -16}), (8, None, {})]),
        ("frame pointer and a realigned stack", [
            "push   %rbp",
            "mov    %rsp,%rbp",
            "and    $0xfffffffffffffff0,%rsp",
            "sub    $0x20,%rsp",
            "leave",
            "ret"],
         [(8, None, {}), (16, None, {"rbp": -16}), (16, 16, {"rbp": -16}), (None, 16, {"rbp": -16}),
          (None, 16, {"rbp": -16}), (8, None, {})]),
        ("Win64 frame pointer by lea, stack restored from it", [
            "push   %rbp",
            "sub    $0x30,%rsp",
            "lea    0x30(%rsp),%rbp",
            "mov    %rax,0x8(%rsp)",
            "lea    0x0(%rbp),%rsp",
            "pop    %rbp",
            "ret"],
         [(8, None, {}), (16, None, {"rbp": -16}), (64, None, {"rbp": -16}), (64, 16, {"rbp": -16}),
          (64, 16, {"rbp": -16}), (16, 16, {"rbp": -16}), (8, None, {})]),
        ("stack released by lea", ["sub    $0x28,%rsp", "lea    0x28(%rsp),%rsp", "ret"],
         [(8, None, {}), (48, None, {}), (8, None, {})]),
        ("a jump over unreachable code", [
            "sub    $0x28,%rsp",
            "jmp    0x100c <F+12>",
            "ud2",
            "add    $0x28,%rsp",
            "ret"],
         [(8, None, {}), (48, None, {}), None, (48, None, {}), (8, None, {})]),
        ("a tail call after the epilogue ends the path", [
            "sub    $0x28,%rsp",
            "jne    0x1010 <F+16>",
            "add    $0x28,%rsp",
            "jmp    0x3000 <Other>",
            "add    $0x28,%rsp",
            "ret"],
         [(8, None, {}), (48, None, {}), (48, None, {}), (8, None, {}), (48, None, {}), (8, None, {})]),
        ("a case reached only through a jump table", [
            "push   %rbx",
            "sub    $0x20,%rsp",
            "jmp    *(%rax,%rcx,8)",
            "mov    $0x1,%eax",
            "add    $0x20,%rsp",
            "pop    %rbx",
            "ret"],
         [(8, None, {}), (16, None, {"rbx": -16}), (48, None, {"rbx": -16}), (48, None, {"rbx": -16}),
          (48, None, {"rbx": -16}), (16, None, {"rbx": -16}), (8, None, {})]),
        ("rbp used as a plain register is no frame pointer", [
            "push   %rbp",
            "mov    %rsp,%rbp",
            "mov    %rcx,%rbp",
            "pop    %rbp",
            "ret"],
         [(8, None, {}), (16, None, {"rbp": -16}), (16, 16, {"rbp": -16}), (16, None, {"rbp": -16}),
          (8, None, {})]),
    ]

    def test_cases(self):
        for name, code, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(frames(*code), expected)

    def test_cfa_from_the_stack_or_the_frame_pointer(self):
        self.assertEqual(frame_layout.State(48).cfa(0x1000, 0), 0x1030)
        self.assertEqual(frame_layout.State(None, 16).cfa(0x1000, 0x2000), 0x2010)
        self.assertIsNone(frame_layout.State(None, None).cfa(0x1000, 0x2000))


if __name__ == "__main__":
    unittest.main(verbosity=2)
