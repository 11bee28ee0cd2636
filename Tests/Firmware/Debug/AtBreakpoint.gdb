# SPDX-License-Identifier: BSD-2-Clause-Patent
# Run by the debugging test once the breakpoint in Print9InterruptHandler hits.
# The handler ignores its arguments, so gdb's own view of them is
# <optimized out>; efi-entry-args reads them where the caller put them.
info args
efi-entry-args
printf "Counter on entry: %lu\n", mPrint9Private->Counter
# Step over the two source lines of the handler: the increment is done.
next
next
printf "Counter after the increment: %lu\n", mPrint9Private->Counter
# Frames: Print9ShowCounter (Vornak calls it) calls UnicodeSPrint; gdb must name
# that caller and return from both functions.
break UnicodeSPrint
continue
bt 2
finish
finish
# Let the firmware finish: Vornak prints its line, reset -s.
continue
