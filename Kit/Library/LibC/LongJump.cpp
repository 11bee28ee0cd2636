// SPDX-License-Identifier: BSD-2-Clause-Patent
// longjmp: the register work is KitLongJumpRestore's, in SetJump.S.
#include "Include/setjmp.h"

extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void EFIAPI KitLongJumpRestore(KIT_JUMP_BUFFER *Buffer,
                                                                                             int Value);

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The frames longjmp leaves are never returned through: the host's address
// checker must forget their guard zones before the stack is reused. Checked
// callers already do so before any call to a function that does not return;
// doing it here covers callers built without the checker as well.
extern "C" void __asan_handle_no_return(void);
#define KIT_LEAVE_FRAMES() __asan_handle_no_return()
#endif
#endif
#ifndef KIT_LEAVE_FRAMES
#define KIT_LEAVE_FRAMES() ((void)0)
#endif

extern "C" void EFIAPI KitLongJump(KIT_JUMP_BUFFER *Buffer, int Value) {
  KIT_LEAVE_FRAMES();
  KitLongJumpRestore(Buffer, Value);
}
