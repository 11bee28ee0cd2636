// SPDX-License-Identifier: BSD-2-Clause-Patent
// setjmp and longjmp for the UEFI calling convention: the buffer comes in
// rcx, longjmp's value in edx. Offsets are those of KIT_JUMP_BUFFER.
//
// Only general registers are kept: rbx, rbp, rdi, rsi, r12-r15, the stack
// pointer and the return address. Nothing of the SSE or x87 state (xmm6-xmm15,
// MXCSR, the x87 control word) is saved or restored, although the convention
// asks a callee to preserve it. That is correct because no code of an image
// uses that state: every firmware object is compiled with -mgeneral-regs-only
// (the top CMakeLists.txt) and images.All.GeneralRegistersOnly finds no such
// instruction in any image. So no value of the image lives in an xmm register
// across setjmp, no frame that longjmp leaves has changed one, and the
// firmware's own xmm6-xmm15, MXCSR and control word are still what the
// image's caller left there when longjmp lands. Touching them would fault
// where the firmware leaves SSE or the x87 unit off, as Debian's U-Boot for
// QEMU does: stmxcsr and ldmxcsr are SSE instructions too. The host's tests,
// compiled with SSE, call these same routines; setjmp.h keeps such a caller
// from holding a value in xmm6-xmm15 across setjmp.

#if defined(__ELF__)
  .section .note.GNU-stack,"",@progbits
  .hidden KitSetJump
  .hidden KitLongJumpRestore
  .type KitSetJump,@function
  .type KitLongJumpRestore,@function
#endif

  .text

// int KitSetJump(KIT_JUMP_BUFFER *Buffer)
  .globl KitSetJump
  .p2align 4
KitSetJump:
  movq %rbx, 0x00(%rcx)
  movq %rbp, 0x08(%rcx)
  movq %rdi, 0x10(%rcx)
  movq %rsi, 0x18(%rcx)
  movq %r12, 0x20(%rcx)
  movq %r13, 0x28(%rcx)
  movq %r14, 0x30(%rcx)
  movq %r15, 0x38(%rcx)
  leaq 8(%rsp), %rdx          // the stack pointer once this call has returned
  movq %rdx, 0x40(%rcx)
  movq (%rsp), %rdx           // the return address
  movq %rdx, 0x48(%rcx)
  xorl %eax, %eax
  ret
#if defined(__ELF__)
  .size KitSetJump, . - KitSetJump
#endif

// void KitLongJumpRestore(KIT_JUMP_BUFFER *Buffer, int Value): never returns;
// KitSetJump returns again, with Value, or 1 when Value is 0.
  .globl KitLongJumpRestore
  .p2align 4
KitLongJumpRestore:
  movl $1, %eax
  testl %edx, %edx
  cmovnel %edx, %eax
  movq 0x00(%rcx), %rbx
  movq 0x08(%rcx), %rbp
  movq 0x10(%rcx), %rdi
  movq 0x18(%rcx), %rsi
  movq 0x20(%rcx), %r12
  movq 0x28(%rcx), %r13
  movq 0x30(%rcx), %r14
  movq 0x38(%rcx), %r15
  movq 0x40(%rcx), %rsp
  jmpq *0x48(%rcx)
#if defined(__ELF__)
  .size KitLongJumpRestore, . - KitLongJumpRestore
#endif
