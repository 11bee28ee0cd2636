// SPDX-License-Identifier: BSD-2-Clause-Patent
// setjmp/longjmp of the kit's C library, called as the firmware calls them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include <Kit/Library/LibC/Include/setjmp.h>

extern "C" void EFIAPI KitJumpProbe(KIT_JUMP_BUFFER *Buffer, UINT64 *Out);
// KeptAcrossJump.cpp, built optimised.
double KeptAcrossLongJump(double Value);

namespace {

TEST(SetJump, LongJumpRestoresTheGeneralRegistersAndLeavesTheSseAndX87State) {
  jmp_buf Buffer;
  UINT64 Out[33];
  memset(Out, 0, sizeof(Out));
  KitJumpProbe(Buffer, Out);

  EXPECT_EQ(Out[0], 7u) << "setjmp's second result";
  const char *Names[] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};
  for (int Index = 0; Index < 8; ++Index) {
    EXPECT_EQ(Out[1 + Index], 0x1111111111111111ull * (Index + 1)) << Names[Index];
  }
  EXPECT_EQ(Out[9], Out[10]) << "the stack pointer after the second return, against the one setjmp was called with";
  // What the probe set just before longjmp, not what setjmp saw.
  EXPECT_EQ(Out[11], 0x7F80u) << "MXCSR";
  EXPECT_EQ(Out[12], 0x0F7Fu) << "x87 control word";
  for (int Index = 0; Index < 10; ++Index) {
    EXPECT_EQ(Out[13 + 2 * Index], ~0ull) << "xmm" << 6 + Index << " low";
    EXPECT_EQ(Out[14 + 2 * Index], ~0ull) << "xmm" << 6 + Index << " high";
  }
}

// A caller compiled with SSE may hold a value in xmm6-xmm15 across a call
// under the UEFI convention; setjmp.h keeps it from doing so across setjmp,
// whose longjmp does not bring those registers back.
TEST(SetJump, AValueOfAnSseCallerSurvivesALongJumpThatChangedTheXmmRegisters) {
  for (double Value : {2.5, -1e300, 0.0}) {
    EXPECT_EQ(KeptAcrossLongJump(Value), Value);
  }
}

[[noreturn]] __attribute__((noinline)) void JumpBack(KIT_JUMP_BUFFER *Buffer, int Value) {
  longjmp(Buffer, Value);
}

TEST(SetJump, SecondResultIsTheLongJumpValueAndNeverZero) {
  struct {
    int Value;
    int Expected;
  } const Cases[] = {{0, 1}, {1, 1}, {5, 5}, {-1, -1}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
  for (const auto &Case : Cases) {
    jmp_buf Buffer;
    volatile int Returns = 0;
    int Result = setjmp(Buffer);
    Returns = Returns + 1;
    if (Returns == 1) {
      EXPECT_EQ(Result, 0) << "first return";
      JumpBack(Buffer, Case.Value);
    }
    EXPECT_EQ(Returns, 2);
    EXPECT_EQ(Result, Case.Expected) << "longjmp value " << Case.Value;
  }
}

// Frames with guarded locals that longjmp leaves without returning.
__attribute__((noinline)) void Descend(KIT_JUMP_BUFFER *Buffer, int Depth) {
  volatile char Local[64];
  Local[0] = (char)Depth;
  if (Depth == 0) {
    JumpBack(Buffer, 42);
  }
  Descend(Buffer, Depth - 1);
  Local[1] = Local[0];
}

// Touches a large stretch of the stack the abandoned frames used.
__attribute__((noinline)) int ReuseStack() {
  volatile char Big[16384];
  for (size_t Index = 0; Index < sizeof(Big); Index += 64) {
    Big[Index] = (char)Index;
  }
  return Big[64];
}

TEST(SetJump, LongJumpOutOfNestedFramesLeavesAUsableStack) {
  jmp_buf Buffer;
  volatile int Locals = 123;
  int Result = setjmp(Buffer);
  if (Result == 0) {
    Descend(Buffer, 50);
  }
  EXPECT_EQ(Result, 42);
  EXPECT_EQ(Locals, 123);
  EXPECT_EQ(ReuseStack(), 64);
}

} // namespace
