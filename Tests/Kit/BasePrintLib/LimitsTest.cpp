// SPDX-License-Identifier: BSD-2-Clause-Patent
// The character limit N: truncation at character boundaries, the terminator,
// and sentinels that show nothing is written beyond the first N characters
// (PrintAndCheck checks the sentinels on every call).
#include "PrintRoutines.h"
#include "RecordingDebugLib.h"
#include <gtest/gtest.h>

using namespace PrintTest;

namespace {

const CHAR8 Name[] = "kit";

class Limits : public testing::TestWithParam<Routine> {
protected:
  void SetUp() override {
    RecordingDebugLib::Reset();
  }
  void TearDown() override {
    EXPECT_TRUE(RecordingDebugLib::Asserts().empty()) << "a full buffer is no misuse";
  }
};

struct SizeCase {
  UINTN CharactersOfRoom; // BufferSize in characters of the output width...
  UINTN ExtraBytes;       // ...plus these bytes
  const char16_t *Format;
  std::vector<UINT64> Slots;
  const char *Expected;
};

TEST_P(Limits, CutsAtTheLimit) {
  const SizeCase Cases[] = {
      {8, 0, u"%d\r\n", {99999}, "99999\r\n"},
      {8, 0, u"%d\r\n", {100000}, "100000\r"}, // the line feed is lost
      {8, 1, u"%d\r\n", {99999}, "99999\r\n"}, // an odd extra byte changes nothing
      {8, 0, u"%d\n", {100000}, "100000\r"},   // the line end is split too
      {12, 0, u"%d", {0x80000000ull}, "-2147483648"},
      {11, 0, u"%d", {0x80000000ull}, "-214748364"},
      {1, 0, u"%d", {5}, ""}, // room for the terminator only
      {2, 0, u"%d", {0}, "0"},
      {4, 0, u"%a", {Slot(Name)}, "kit"},
      {3, 0, u"%a", {Slot(Name)}, "ki"},
      {4, 0, u"%8d", {1}, "   "},
      {5, 0, u"%-8d|", {1}, "1   "},
      {6, 0, u"%X", {0xABCDEF12}, "ABCDE"},
  };
  const Routine &R = GetParam();
  for (const SizeCase &C : Cases) {
    UINTN BufferSize = C.CharactersOfRoom * R.OutWidth + C.ExtraBytes;
    SCOPED_TRACE(testing::Message() << "format \"" << Printable(C.Format) << "\" BufferSize " << BufferSize);
    Outcome Out = PrintAndCheck(R, C.Format, C.Slots, BufferSize);
    EXPECT_EQ(Printable(Out.Text), Printable(Widen(C.Expected)));
    EXPECT_EQ(Out.Result, std::string(C.Expected).size());
  }
}

// Below one character of room nothing is written, not even a terminator:
// BufferSize 0 on every routine, 1 on the CHAR16 ones.
TEST_P(Limits, NoRoomWritesNothing) {
  const Routine &R = GetParam();
  for (UINTN BufferSize = 0; BufferSize < R.OutWidth; BufferSize++) {
    EXPECT_EQ(PrintAndCheck(R, u"%d\r\n", {99999}, BufferSize).Result, 0u) << BufferSize;
  }
}

// Every buffer size from nothing to more than enough, even and odd: the text
// is always the full output's prefix of min(length, N - 1) characters.
TEST_P(Limits, EveryPrefixOfALongerOutput) {
  static const CHAR16 Wide[] = u"wide";
  static const EFI_GUID Guid = {0x01234567, 0x89AB, 0xCDEF, {0, 1, 2, 3, 4, 5, 6, 7}};
  const std::u16string Format = u"a\n%5d|%-4x|%a%s%g|%r\n";
  const std::vector<UINT64> Slots = {(UINT32)-12, 0xAB, Slot(Name), Slot(Wide), Slot(&Guid), EFI_NOT_FOUND};
  const std::string Full = "a\r\n  -12|AB  |kitwide01234567-89AB-CDEF-0001-020304050607|Not Found\r\n";
  const Routine &R = GetParam();
  for (UINTN BufferSize = 0; BufferSize <= (Full.size() + 2) * R.OutWidth + 1; BufferSize++) {
    SCOPED_TRACE(testing::Message() << "BufferSize " << BufferSize);
    UINTN N = BufferSize / R.OutWidth;
    size_t Length = N == 0 ? 0 : std::min(Full.size(), (size_t)N - 1);
    Outcome Out = PrintAndCheck(R, Format, Slots, BufferSize);
    EXPECT_EQ(Printable(Out.Text), Printable(Widen(Full.substr(0, Length))));
    EXPECT_EQ(Out.Result, Length);
  }
}

INSTANTIATE_TEST_SUITE_P(BasePrintLib, Limits, testing::ValuesIn(AllRoutines()),
                         [](const testing::TestParamInfo<Routine> &Info) { return RoutineName(Info.param); });

} // namespace
