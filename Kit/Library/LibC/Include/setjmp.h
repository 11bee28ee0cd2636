// Non-local jumps under the UEFI calling convention. The buffer keeps the
// registers a callee must preserve (rbx, rbp, rdi, rsi, r12-r15, the stack
// pointer, the return address, xmm6-xmm15) and the MXCSR and x87 control
// words. setjmp returns 0; longjmp(Buffer, Value) makes it return again with
// Value, or 1 when Value is 0. The frame that called setjmp must still be
// active when longjmp runs.
#pragma once
#include <Base.h>

typedef struct {
  UINT64 Rbx, Rbp, Rdi, Rsi, R12, R13, R14, R15;
  UINT64 Rsp; // the caller's stack pointer after setjmp returns
  UINT64 Rip; // setjmp's return address
  UINT32 Mxcsr;
  UINT16 FpuControlWord;
  UINT16 Reserved;
  UINT8 Xmm[10][16]; // xmm6-xmm15
} KIT_JUMP_BUFFER;

// SetJump.S uses these offsets.
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, Rbx) == 0x00);
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, R15) == 0x38);
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, Rsp) == 0x40);
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, Rip) == 0x48);
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, Mxcsr) == 0x50);
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, FpuControlWord) == 0x54);
static_assert(__builtin_offsetof(KIT_JUMP_BUFFER, Xmm) == 0x58);
static_assert(sizeof(KIT_JUMP_BUFFER) == 0xF8);

typedef KIT_JUMP_BUFFER jmp_buf[1];

// The routines carry the kit's prefix so that in a host test they can never
// be confused with the host C library's.
extern "C" {
__attribute__((returns_twice, visibility("hidden"))) int EFIAPI KitSetJump(KIT_JUMP_BUFFER *Buffer);
[[noreturn]] __attribute__((visibility("hidden"))) void EFIAPI KitLongJump(KIT_JUMP_BUFFER *Buffer, int Value);
}

#define setjmp(Buffer) KitSetJump(Buffer)
#define longjmp(Buffer, Value) KitLongJump(Buffer, Value)
