// SPDX-License-Identifier: BSD-2-Clause-Patent
// A host caller of setjmp compiled with SSE and optimised: the value it keeps
// across setjmp would live in a register the UEFI convention says KitSetJump
// preserves, xmm6-xmm15, unless setjmp.h says otherwise.
#include <Kit/Library/LibC/Include/setjmp.h>

// JumpProbe.S: sets xmm6-xmm15 to all ones and longjmps with 1.
extern "C" [[noreturn]] void EFIAPI KitJumpScrambled(KIT_JUMP_BUFFER *Buffer);

__attribute__((noinline)) double KeptAcrossLongJump(double Value) {
  jmp_buf Buffer;
  if (setjmp(Buffer) == 0) {
    KitJumpScrambled(Buffer);
  }
  return Value;
}
