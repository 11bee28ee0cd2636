# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Where a function's caller's frame is, read from the function's machine code.

The images are built for the x86-64 UEFI target, whose compiler describes stack
frames only in Windows unwind tables (.pdata/.xdata), and builds none of those
here (asking for them changes the code; and gdb reads them only for a Windows
ABI, which Debian's gdb lacks). The debug twins therefore carry no unwind
information, and without it gdb cannot find a caller: `bt` shows `?? ()`
frames and `finish` never returns.

The code itself says where everything is. layout() follows a function's
instructions from its entry along every branch and tracks, at each
instruction, how far the stack pointer is below the canonical frame address
(CFA: the stack pointer before the call, so the return address sits at CFA - 8),
where rbp points if the function set it up as a frame pointer, and where each
pushed callee-saved register lies. Compiler-generated code changes the stack
pointer only with push, pop, sub/add/lea of constants, rbp moves and leave,
which is all this needs; on anything else that writes rsp the offset becomes
unknown and only a frame pointer still helps. Switch tables jump where the
code does not say: instructions reached only through an indirect jump inside the
function take the state at that jump (the body's, as jump tables are used
there).

The input is the disassembly in AT&T syntax, as gdb and llvm-objdump print it:
(address, instruction text, length) for each instruction of the function.
"""

import re

CALLEE_SAVED = ("rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15")
_PREFIXES = {"rep", "repz", "repe", "repnz", "repne", "bnd", "notrack", "lock", "data16", "cs", "ds"}
# Mnemonics that take an operand-size suffix in AT&T syntax (pushq, subq, ...).
_SIZED = {"push", "pop", "sub", "add", "lea", "mov", "and", "or", "xor", "cmp", "test", "bt", "inc", "dec"}
_HEX = re.compile(r"0x[0-9a-fA-F]+")


class State:
    """The frame at one instruction, before it runs: depth is CFA - rsp (None if
    unknown), frame is CFA - rbp (None if rbp is no frame pointer), saved maps a
    callee-saved register to its slot's offset from the CFA."""

    __slots__ = ("depth", "frame", "saved")

    def __init__(self, depth=8, frame=None, saved=()):
        self.depth = depth
        self.frame = frame
        self.saved = dict(saved)

    def copy(self):
        return State(self.depth, self.frame, self.saved)

    def cfa(self, rsp, rbp):
        """The CFA from this frame's rsp and rbp, or None."""
        if self.depth is not None:
            return rsp + self.depth
        if self.frame is not None:
            return rbp + self.frame
        return None

    def __repr__(self):
        return f"State(depth={self.depth}, frame={self.frame}, saved={self.saved})"


def _number(text):
    value = int(text.lstrip("$"), 0)
    return value - (1 << 64) if value >= 1 << 63 else value


def _split(text):
    """Mnemonic and operands of one instruction, without prefixes, comments and
    symbol annotations."""
    text = text.split("#", 1)[0]
    text = re.sub(r"<[^>]*>", "", text).strip()
    words = text.split(None, 1)
    while words and words[0] in _PREFIXES:
        words = words[1].split(None, 1) if len(words) > 1 else []
    if not words:
        return "", []
    mnemonic = words[0]
    operands, depth, current = [], 0, ""
    for char in words[1] if len(words) > 1 else "":
        if char == "," and depth == 0:
            operands.append(current.strip())
            current = ""
            continue
        depth += char == "("
        depth -= char == ")"
        current += char
    if current.strip():
        operands.append(current.strip())
    return mnemonic, operands


def _offset_of(operand, register):
    """The displacement of `disp(%register)`, or None for any other operand."""
    match = re.fullmatch(r"(-?(?:0x[0-9a-fA-F]+|\d+))?\(%" + register + r"\)", operand)
    if not match:
        return None
    return int(match.group(1), 0) if match.group(1) else 0


def step(state, mnemonic, operands):
    """The state after one instruction that falls through."""
    after = state.copy()
    base = mnemonic[:-1] if mnemonic[-1:] in ("q", "l", "w") and mnemonic[:-1] in _SIZED else mnemonic
    destination = operands[-1] if operands and base not in ("cmp", "test", "bt") else ""
    if base == "push" or mnemonic in ("pushf", "pushfq"):
        if after.depth is not None:
            after.depth += 8
            register = operands[0].lstrip("%") if operands else ""
            if register in CALLEE_SAVED and register not in after.saved:
                after.saved[register] = -after.depth
        return after
    if base == "pop" or mnemonic in ("popf", "popfq"):
        if after.depth is not None:
            after.depth -= 8
        register = operands[0].lstrip("%") if operands else ""
        after.saved.pop(register, None)
        if register == "rbp":
            after.frame = None
        return after
    if mnemonic in ("leave", "leaveq"):
        after.depth = None if after.frame is None else after.frame - 8
        after.saved.pop("rbp", None)
        after.frame = None
        return after
    if destination == "%rsp":
        source = operands[0] if len(operands) == 2 else ""
        if base in ("sub", "add") and source.startswith("$") and after.depth is not None:
            after.depth += _number(source) if base == "sub" else -_number(source)
        elif base == "lea" and _offset_of(source, "rsp") is not None and after.depth is not None:
            after.depth -= _offset_of(source, "rsp")
        elif base == "mov" and source == "%rbp" and after.frame is not None:
            after.depth = after.frame
        elif base == "lea" and _offset_of(source, "rbp") is not None and after.frame is not None:
            after.depth = after.frame - _offset_of(source, "rbp")
        else:
            after.depth = None
        return after
    if destination == "%rbp":
        source = operands[0] if len(operands) == 2 else ""
        if base == "mov" and source == "%rsp" and after.depth is not None:
            after.frame = after.depth
        elif base == "lea" and _offset_of(source, "rsp") is not None and after.depth is not None:
            after.frame = after.depth - _offset_of(source, "rsp")
        else:
            after.frame = None
    return after


def layout(instructions, start, end):
    """{address: State} for the function [start, end) whose instructions are
    (address, text, length); the address right after a final call gets the state
    its return finds too."""
    code = {address: (text, length) for address, text, length in instructions}
    states = {}
    table_states = []  # states at indirect jumps inside the body
    work = [start] if start in code else []
    if work:
        states[start] = State()

    def reach(address, state):
        if address not in states:
            states[address] = state
            if address in code:
                work.append(address)

    while True:
        while work:
            address = work.pop()
            text, length = code[address]
            state = states[address]
            mnemonic, operands = _split(text)
            following = address + length
            target = None
            if operands and not operands[0].startswith("*"):
                found = _HEX.match(operands[0])
                target = int(found.group(0), 16) if found else None
            if mnemonic.startswith("ret") or mnemonic in ("ud2", "int3", "hlt"):
                continue
            if mnemonic.startswith("jmp"):
                if target is None:
                    if state.depth is not None and state.depth > 8:
                        table_states.append((address, state))
                elif start <= target < end:
                    reach(target, state.copy())
                continue
            if mnemonic.startswith("j") or mnemonic.startswith("loop"):
                if target is not None and start <= target < end:
                    reach(target, state.copy())
                reach(following, state.copy())
                continue
            reach(following, step(state, mnemonic, operands))
        # Code reached only through a jump table: the state of the nearest such
        # jump before it (or the first one).
        unreached = next((a for a in sorted(code) if a not in states), None)
        if unreached is None or not table_states:
            return states
        before = [s for a, s in table_states if a < unreached]
        reach(unreached, (before[-1] if before else table_states[0][1]).copy())
