# SPDX-License-Identifier: BSD-2-Clause-Patent
# Run by the debugging test once the breakpoint in Print9InterruptHandler hits.
# The handler ignores its arguments, so gdb's own view of them is
# <optimized out>; efi-entry-args reads them where the caller put them.
info args
efi-entry-args
printf "Counter on entry: %lu\n", mPrint9Private->Counter
# Step over the source lines of the handler until the increment is done. A
# step may first report the same breakpoint again (seen under load, when the
# machine had another interrupt to take first), so step while the counter is
# unchanged, a few lines at most.
set $steps = 0
while mPrint9Private->Counter == 1984 && $steps < 4
  next
  set $steps = $steps + 1
end
printf "Counter after the increment: %lu\n", mPrint9Private->Counter
# Frames: Print9ShowCounter (Vornak calls it) calls UnicodeSPrint; gdb must name
# that caller and return from both functions. Like the step above, a finish
# may first report the breakpoint it left again; efi-finish finishes again
# until the frame has returned.
break UnicodeSPrint
continue
bt 2
efi-finish
efi-finish
# Let the firmware finish: Vornak prints its line, reset -s.
continue
