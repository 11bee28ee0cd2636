// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fill, copy (overlapping both ways) and compare, for BaseMemoryLib and for
// the images' compiler intrinsics, which must behave like the C library's.
#include <Library/BaseMemoryLib.h>
#include <RecordingDebugLib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

extern "C" {
// Names distinct from the C library's let one test call both and compare them.
void *KitTestMemset(void *Buffer, int Value, UINTN Length);
void *KitTestMemcpy(void *Destination, const void *Source, UINTN Length);
void *KitTestMemmove(void *Destination, const void *Source, UINTN Length);
int KitTestMemcmp(const void *Left, const void *Right, UINTN Length);
}

namespace {
using Bytes = std::array<UINT8, 64>;

Bytes Counting() {
  Bytes B;
  std::iota(B.begin(), B.end(), 1);
  return B;
}

using MoveFunction = void *(*)(void *, const void *, UINTN);
// Gives CopyMem the MoveFunction signature, so that it runs through the same cases as the memmove
// intrinsic.
VOID *CopyMemAsMove(void *Destination, const void *Source, UINTN Length) {
  return CopyMem(Destination, Source, Length);
}

// To and From are offsets into one 64-byte array; each plus Length must stay within 64.
struct MoveCase {
  UINTN To, From, Length;
};

// Every overlap the kit meets: ahead, behind, adjacent, identical, empty.
constexpr MoveCase kMoves[] = {{0, 5, 40},   {5, 0, 40}, {0, 1, 63}, {1, 0, 63}, {10, 30, 20},
                               {30, 10, 20}, {7, 7, 30}, {3, 9, 0},  {0, 0, 64}};

// The C library's memmove on a second array gives the expected bytes. With {5, 0, 40}, bytes 5 to
// 44 must become 1 to 40; a plain ascending byte copy would repeat 1 to 5 instead. Comparing whole
// arrays also catches writes outside the destination.
void ExpectMovesLikeMemmove(MoveFunction Move) {
  for (const MoveCase &Case : kMoves) {
    Bytes Actual = Counting(), Expected = Counting();
    std::memmove(Expected.data() + Case.To, Expected.data() + Case.From, Case.Length);
    EXPECT_EQ(Move(Actual.data() + Case.To, Actual.data() + Case.From, Case.Length), Actual.data() + Case.To);
    EXPECT_EQ(Actual, Expected) << "to " << Case.To << " from " << Case.From << " length " << Case.Length;
  }
}

TEST(BaseMemoryLib, CopyMemHandlesEveryOverlap) {
  ExpectMovesLikeMemmove(CopyMemAsMove);
}
TEST(CompilerIntrinsics, MemmoveHandlesEveryOverlap) {
  ExpectMovesLikeMemmove(KitTestMemmove);
}

TEST(BaseMemoryLib, SetAndZeroTouchOnlyTheirRange) {
  Bytes B = Counting();
  EXPECT_EQ(SetMem(B.data() + 3, 10, 0xA5), B.data() + 3);
  EXPECT_EQ(ZeroMem(B.data() + 20, 5), B.data() + 20);
  for (UINTN I = 0; I < B.size(); I++) {
    // Bytes 3 to 12 are filled and 20 to 24 zeroed; the rest must keep their counting value.
    UINT8 Expected = (I >= 3 && I < 13) ? 0xA5 : (I >= 20 && I < 25) ? 0 : (UINT8)(I + 1);
    EXPECT_EQ(B[I], Expected) << "byte " << I;
  }
  // Zero length touches nothing, even through a null pointer.
  RecordingDebugLib::Reset();
  EXPECT_EQ(ZeroMem(nullptr, 0), nullptr);
  EXPECT_TRUE(RecordingDebugLib::Asserts().empty());
}

TEST(CompilerIntrinsics, MemsetAndMemcpyMatchTheCLibrary) {
  Bytes Actual = Counting(), Expected = Counting();
  EXPECT_EQ(KitTestMemset(Actual.data() + 2, 0x1FF, 33), Actual.data() + 2); // the value's low byte only
  std::memset(Expected.data() + 2, 0x1FF, 33);
  EXPECT_EQ(Actual, Expected);
  Bytes Source = Counting(), Copy{};
  EXPECT_EQ(KitTestMemcpy(Copy.data() + 1, Source.data(), 50), Copy.data() + 1);
  EXPECT_EQ(std::memcmp(Copy.data() + 1, Source.data(), 50), 0);
  // The 50 bytes fill indexes 1 to 50, so 0 and 51 are the neighbours that must stay zero.
  EXPECT_EQ(Copy[0], 0);
  EXPECT_EQ(Copy[51], 0);
}

TEST(MemoryCompare, SignFollowsTheFirstDifferingByteAsUnsigned) {
  // In the third row 2 against 9 decides, although the later 3 against 0 points the other way. In
  // the last, length 0 makes different bytes compare equal.
  struct {
    Bytes Left, Right;
    UINTN Length;
    int Sign;
  } Cases[] = {
      {Counting(), Counting(), 64, 0},
      {{1, 2, 0x80}, {1, 2, 0x7F}, 3, 1}, // 0x80 is above 0x7F: no signed bytes
      {{1, 2, 3}, {1, 9, 0}, 3, -1},
      {{5}, {6}, 0, 0},
  };
  for (const auto &Case : Cases) {
    // Reduces a result to -1, 0 or 1, because memcmp promises only its sign, not its size.
    auto Sign = [](long long V) { return (V > 0) - (V < 0); };
    EXPECT_EQ(Sign(CompareMem(Case.Left.data(), Case.Right.data(), Case.Length)), Case.Sign);
    EXPECT_EQ(Sign(KitTestMemcmp(Case.Left.data(), Case.Right.data(), Case.Length)), Case.Sign);
  }
}
} // namespace
