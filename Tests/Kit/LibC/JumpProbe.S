// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host-only probes of KitSetJump/KitLongJump, UEFI calling convention.
//
// KitJumpProbe(KIT_JUMP_BUFFER *Buffer, UINT64 *Out): fills every general
// register setjmp must keep with a known pattern, sets xmm6-xmm15, MXCSR and
// the x87 control word, calls KitSetJump, then overwrites all of them with
// other values and longjmps with 7. When KitSetJump has returned the second
// time it stores what it finds in Out: eax, rbx, rbp, rdi, rsi, r12-r15, the
// stack pointer, the stack pointer setjmp was called with, MXCSR, the x87
// control word, then xmm6-xmm15 (two 8-byte words each). The general
// registers and the stack pointer must be back as they were at setjmp; the
// SSE and x87 state must be as longjmp found it. Out and the stack pointer
// at the call are kept in memory of their own, so that a wrong stack pointer
// shows as a wrong value and the probe still returns. The caller's registers
// are kept as the convention asks.
//
// KitJumpScrambled(KIT_JUMP_BUFFER *Buffer): sets xmm6-xmm15 to all ones and
// longjmps with 1, as code that uses those registers and then jumps would.

#if defined(__ELF__)
  .section .note.GNU-stack,"",@progbits
#endif
  .bss
  .p2align 3
ProbeOut:
  .zero 8
ProbeRsp:
  .zero 8

  .text
  .globl KitJumpProbe
  .p2align 4
KitJumpProbe:
  pushq %rbx
  pushq %rbp
  pushq %rdi
  pushq %rsi
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  // 8 pushes + return address = 72 bytes: 0xD8 more keeps rsp 16-aligned.
  // 0x00-0x1F shadow space, 0x20 Buffer, 0x30 MXCSR/FPU CW saved,
  // 0x38-0xD7 the caller's xmm6-xmm15.
  subq $0xD8, %rsp
  movq %rcx, 0x20(%rsp)
  movq %rdx, ProbeOut(%rip)
  stmxcsr 0x30(%rsp)
  fnstcw 0x34(%rsp)
  movdqu %xmm6, 0x38(%rsp)
  movdqu %xmm7, 0x48(%rsp)
  movdqu %xmm8, 0x58(%rsp)
  movdqu %xmm9, 0x68(%rsp)
  movdqu %xmm10, 0x78(%rsp)
  movdqu %xmm11, 0x88(%rsp)
  movdqu %xmm12, 0x98(%rsp)
  movdqu %xmm13, 0xA8(%rsp)
  movdqu %xmm14, 0xB8(%rsp)
  movdqu %xmm15, 0xC8(%rsp)

  // The patterns: register n holds 0x1111111111111111 * n; xmm6-xmm15 hold
  // 0x0606060606060606 in both halves.
  movabsq $0x1111111111111111, %rbx
  movabsq $0x2222222222222222, %rbp
  movabsq $0x3333333333333333, %rdi
  movabsq $0x4444444444444444, %rsi
  movabsq $0x5555555555555555, %r12
  movabsq $0x6666666666666666, %r13
  movabsq $0x7777777777777777, %r14
  movabsq $0x8888888888888888, %r15
  movabsq $0x0606060606060606, %rax
  movq %rax, %xmm6
  punpcklqdq %xmm6, %xmm6
  movdqa %xmm6, %xmm7
  movdqa %xmm6, %xmm8
  movdqa %xmm6, %xmm9
  movdqa %xmm6, %xmm10
  movdqa %xmm6, %xmm11
  movdqa %xmm6, %xmm12
  movdqa %xmm6, %xmm13
  movdqa %xmm6, %xmm14
  movdqa %xmm6, %xmm15
  // Round down, and 53-bit x87 precision: what setjmp sees.
  movl $0x3F80, 0x10(%rsp)
  ldmxcsr 0x10(%rsp)
  movw $0x027F, 0x10(%rsp)
  fldcw 0x10(%rsp)

  movq 0x20(%rsp), %rcx
  movq %rsp, ProbeRsp(%rip)
  call KitSetJump
  testl %eax, %eax
  jnz 1f

  // First return: wreck every general register setjmp has to bring back,
  // and give the SSE and x87 state values setjmp never saw.
  movq $-1, %rbx
  movq $-1, %rbp
  movq $-1, %rdi
  movq $-1, %rsi
  movq $-1, %r12
  movq $-1, %r13
  movq $-1, %r14
  movq $-1, %r15
  pcmpeqd %xmm6, %xmm6
  pcmpeqd %xmm7, %xmm7
  pcmpeqd %xmm8, %xmm8
  pcmpeqd %xmm9, %xmm9
  pcmpeqd %xmm10, %xmm10
  pcmpeqd %xmm11, %xmm11
  pcmpeqd %xmm12, %xmm12
  pcmpeqd %xmm13, %xmm13
  pcmpeqd %xmm14, %xmm14
  pcmpeqd %xmm15, %xmm15
  // Round toward zero, 64-bit x87 precision.
  movl $0x7F80, 0x10(%rsp)
  ldmxcsr 0x10(%rsp)
  movw $0x0F7F, 0x10(%rsp)
  fldcw 0x10(%rsp)
  movq 0x20(%rsp), %rcx
  movl $7, %edx
  call KitLongJump
  ud2

1:
  movq ProbeOut(%rip), %rdx
  movq %rax, 0x00(%rdx)
  movq %rbx, 0x08(%rdx)
  movq %rbp, 0x10(%rdx)
  movq %rdi, 0x18(%rdx)
  movq %rsi, 0x20(%rdx)
  movq %r12, 0x28(%rdx)
  movq %r13, 0x30(%rdx)
  movq %r14, 0x38(%rdx)
  movq %r15, 0x40(%rdx)
  movq %rsp, 0x48(%rdx)
  movq ProbeRsp(%rip), %rsp   // the frame, whatever setjmp brought back
  movq %rsp, 0x50(%rdx)
  movq $0, 0x58(%rdx)
  stmxcsr 0x58(%rdx)
  movq $0, 0x60(%rdx)
  fnstcw 0x60(%rdx)
  movdqu %xmm6, 0x68(%rdx)
  movdqu %xmm7, 0x78(%rdx)
  movdqu %xmm8, 0x88(%rdx)
  movdqu %xmm9, 0x98(%rdx)
  movdqu %xmm10, 0xA8(%rdx)
  movdqu %xmm11, 0xB8(%rdx)
  movdqu %xmm12, 0xC8(%rdx)
  movdqu %xmm13, 0xD8(%rdx)
  movdqu %xmm14, 0xE8(%rdx)
  movdqu %xmm15, 0xF8(%rdx)

  ldmxcsr 0x30(%rsp)
  fldcw 0x34(%rsp)
  movdqu 0x38(%rsp), %xmm6
  movdqu 0x48(%rsp), %xmm7
  movdqu 0x58(%rsp), %xmm8
  movdqu 0x68(%rsp), %xmm9
  movdqu 0x78(%rsp), %xmm10
  movdqu 0x88(%rsp), %xmm11
  movdqu 0x98(%rsp), %xmm12
  movdqu 0xA8(%rsp), %xmm13
  movdqu 0xB8(%rsp), %xmm14
  movdqu 0xC8(%rsp), %xmm15
  addq $0xD8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rsi
  popq %rdi
  popq %rbp
  popq %rbx
  ret

  .globl KitJumpScrambled
  .p2align 4
KitJumpScrambled:
  pcmpeqd %xmm6, %xmm6
  pcmpeqd %xmm7, %xmm7
  pcmpeqd %xmm8, %xmm8
  pcmpeqd %xmm9, %xmm9
  pcmpeqd %xmm10, %xmm10
  pcmpeqd %xmm11, %xmm11
  pcmpeqd %xmm12, %xmm12
  pcmpeqd %xmm13, %xmm13
  pcmpeqd %xmm14, %xmm14
  pcmpeqd %xmm15, %xmm15
  movl $1, %edx
  jmp KitLongJump
