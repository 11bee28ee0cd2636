# SPDX-License-Identifier: BSD-2-Clause-Patent
# Sourced by the debugging test's --stop-again session beside `break
# UnicodeSPrint`: a second breakpoint in UnicodeSPrint, just past its last
# call, where a finish from its start stops first, in the same frame.
python
entry = int(gdb.parse_and_eval("UnicodeSPrint").address)
block = gdb.block_for_pc(entry)
while block.function is None:
    block = block.superblock
code = gdb.selected_frame().architecture().disassemble(block.start, block.end - 1)
last_call = [instruction for instruction in code if instruction["asm"].startswith("call")][-1]
gdb.execute(f"break *{last_call['addr'] + last_call['length']:#x}")
end
