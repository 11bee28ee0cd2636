// SPDX-License-Identifier: BSD-2-Clause-Patent
// The print tests' harness: calls a routine on a sentinel-filled area and
// checks with gtest expectations what it wrote.
#include "PrintRoutines.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>

namespace PrintTest {

Outcome PrintAndCheck(const Routine &R, const std::u16string &Format, std::vector<UINT64> Slots, UINTN BufferSize,
                      size_t Offset) {
  constexpr size_t Guard = 16;
  // Sizes far above any output get a smaller real area: a write beyond it is
  // an address-sanitizer finding rather than a sentinel mismatch.
  size_t Usable = (size_t)std::min<UINTN>(BufferSize, 4096);
  std::vector<uint8_t> Area(Guard + Offset + Usable + Guard, Sentinel);
  uint8_t *Buffer = Area.data() + Guard + Offset;
  Slots.resize(std::max(Slots.size(), SlotCount), 0);
  FormatText Text(R, Format);

  Outcome Out;
  Out.Result = R.Call(Buffer, BufferSize, Text.Data(), Slots.data());

  UINTN N = BufferSize / R.OutWidth;
  size_t Written = std::min<size_t>((size_t)N * R.OutWidth, Usable);
  for (size_t Index = 0; Index < Guard + Offset; Index++) {
    EXPECT_EQ(Area[Index], Sentinel) << "byte written before the buffer at " << Index;
  }
  for (size_t Index = Guard + Offset + Written; Index < Area.size(); Index++) {
    EXPECT_EQ(Area[Index], Sentinel) << "byte written beyond N characters at buffer offset " << Index - Guard - Offset;
  }
  // N of 0 writes nothing; N above the maximum is refused and writes nothing.
  if (N == 0 || N > 1000000) {
    for (size_t Index = 0; Index < Area.size(); Index++) {
      EXPECT_EQ(Area[Index], Sentinel) << "N of " << N << " wrote at " << Index;
    }
    EXPECT_EQ(Out.Result, 0u);
    return Out;
  }
  EXPECT_LT(Out.Result, N);
  if (Out.Result >= N || (Out.Result + 1) * R.OutWidth > Usable) {
    return Out;
  }
  for (UINTN Index = 0; Index <= Out.Result; Index++) {
    uint16_t Character = 0;
    std::memcpy(&Character, Buffer + Index * R.OutWidth, R.OutWidth);
    if (Index == Out.Result) {
      EXPECT_EQ(Character, 0) << "no terminator at the result";
    } else {
      EXPECT_NE(Character, 0) << "terminator inside the counted text at " << Index;
      Out.Text.push_back(Character);
    }
  }
  return Out;
}

} // namespace PrintTest
