// SPDX-License-Identifier: BSD-2-Clause-Patent
// Non-local jumps under the UEFI calling convention. The buffer keeps the
// general registers a callee must preserve (rbx, rbp, rdi, rsi, r12-r15), the
// stack pointer and the return address; no SSE or x87 state, which no code of
// an image uses (SetJump.S says why that is correct). setjmp returns 0;
// longjmp(Buffer, Value) makes it return again with Value, or 1 when Value is
// 0. The frame that called setjmp must still be active when longjmp runs.
// MXCSR and the x87 control word are as longjmp found them, as C has it for
// the floating-point environment.
#pragma once
#include <Base.h>

typedef struct {
  UINT64 Rbx, Rbp, Rdi, Rsi, R12, R13, R14, R15;
  UINT64 Rsp; // the caller's stack pointer after setjmp returns
  UINT64 Rip; // setjmp's return address
} KIT_JUMP_BUFFER;

// SetJump.S uses these offsets.
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, Rbx) == 0x00);
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, R15) == 0x38);
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, Rsp) == 0x40);
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, Rip) == 0x48);
static_assert(sizeof(KIT_JUMP_BUFFER) == 0x50);

typedef KIT_JUMP_BUFFER jmp_buf[1];

// The routines carry the kit's prefix so that in a host test they can never
// be confused with the host C library's.
extern "C" {
__attribute__((returns_twice, visibility("hidden"))) int EFIAPI KitSetJump(KIT_JUMP_BUFFER *Buffer);
[[noreturn]] __attribute__((visibility("hidden"))) void EFIAPI KitLongJump(KIT_JUMP_BUFFER *Buffer, int Value);
}

#if defined(__SSE__)
// A caller compiled with SSE (the host's tests and modules; never an image)
// takes xmm6-xmm15 as kept across KitSetJump, as the convention promises of
// any callee, and may hold a value there; after a longjmp they hold what the
// frames it left put there. The empty asm says they change right after the
// call, so no value lives in them across setjmp. The caller's own caller is
// not hurt: a caller under the UEFI convention saves the registers the asm
// names in its frame and restores them when it returns, which it does after a
// longjmp too; under the host's own convention they are not kept across a
// call anyway.
#define setjmp(Buffer)                                                                                             \
  __extension__({                                                                                                  \
    int KitSetJumpResult = KitSetJump(Buffer);                                                                     \
    __asm__ volatile("" ::: "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"); \
    KitSetJumpResult;                                                                                              \
  })
#else
#define setjmp(Buffer) KitSetJump(Buffer)
#endif
#define longjmp(Buffer, Value) KitLongJump(Buffer, Value)
