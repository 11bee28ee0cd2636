// setjmp and longjmp for the UEFI calling convention: the buffer comes in
// rcx, longjmp's value in edx. Offsets are those of KIT_JUMP_BUFFER.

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
  stmxcsr 0x50(%rcx)
  fnstcw 0x54(%rcx)
  movdqu %xmm6, 0x58(%rcx)
  movdqu %xmm7, 0x68(%rcx)
  movdqu %xmm8, 0x78(%rcx)
  movdqu %xmm9, 0x88(%rcx)
  movdqu %xmm10, 0x98(%rcx)
  movdqu %xmm11, 0xA8(%rcx)
  movdqu %xmm12, 0xB8(%rcx)
  movdqu %xmm13, 0xC8(%rcx)
  movdqu %xmm14, 0xD8(%rcx)
  movdqu %xmm15, 0xE8(%rcx)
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
  ldmxcsr 0x50(%rcx)
  fnclex
  fldcw 0x54(%rcx)
  movdqu 0x58(%rcx), %xmm6
  movdqu 0x68(%rcx), %xmm7
  movdqu 0x78(%rcx), %xmm8
  movdqu 0x88(%rcx), %xmm9
  movdqu 0x98(%rcx), %xmm10
  movdqu 0xA8(%rcx), %xmm11
  movdqu 0xB8(%rcx), %xmm12
  movdqu 0xC8(%rcx), %xmm13
  movdqu 0xD8(%rcx), %xmm14
  movdqu 0xE8(%rcx), %xmm15
  movq 0x40(%rcx), %rsp
  jmpq *0x48(%rcx)
#if defined(__ELF__)
  .size KitLongJumpRestore, . - KitLongJumpRestore
#endif
