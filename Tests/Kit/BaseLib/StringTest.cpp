// SPDX-License-Identifier: BSD-2-Clause-Patent
// String lengths: bounded and unbounded forms, and the misuse they report.
#include <Library/BaseLib.h>
#include <RecordingDebugLib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Bounded and unbounded forms run on the same seven-character word, so their results can be
// compared directly.
TEST(BaseLibStrings, LengthsStopAtTerminatorOrBound) {
  EXPECT_EQ(StrLen(u""), 0u);
  EXPECT_EQ(StrLen(u"quellan"), 7u);
  EXPECT_EQ(AsciiStrLen("quellan"), 7u);
  struct {
    // A bound of 3 cuts the count to 3, 7 equals the length exactly, and 100 leaves the terminator
    // to end the scan.
    UINTN MaxSize, Expected;
  } Cases[] = {{0, 0}, {3, 3}, {7, 7}, {100, 7}};
  for (const auto &Case : Cases) {
    EXPECT_EQ(StrnLenS(u"quellan", Case.MaxSize), Case.Expected) << Case.MaxSize;
    EXPECT_EQ(AsciiStrnLenS("quellan", Case.MaxSize), Case.Expected) << Case.MaxSize;
  }
  // The bound keeps the scan inside an unterminated buffer.
  const CHAR16 Unterminated[4] = {u'a', u'b', u'c', u'd'};
  EXPECT_EQ(StrnLenS(Unterminated, 4), 4u);
  EXPECT_EQ(StrnLenS(nullptr, 10), 0u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 10), 0u);
}

TEST(BaseLibStrings, ReportsMisuseAndCarriesOn) {
  // Clears earlier reports, since the whole recorded list is compared below.
  RecordingDebugLib::Reset();
  EXPECT_EQ(StrLen(nullptr), 0u);
  EXPECT_EQ(AsciiStrLen(nullptr), 0u);
  EXPECT_EQ(RecordingDebugLib::AssertDescriptions(),
            (std::vector<std::string>{"String != nullptr", "String != nullptr"}));

  RecordingDebugLib::Reset();
  // One character over the limit: the full length still comes back, with one report per call. The
  // expected descriptions hold the checked expression as text, so rewording that check breaks this
  // test.
  std::u16string Long(PcdMaximumUnicodeStringLength + 1, u'x');
  std::string LongAscii(PcdMaximumAsciiStringLength + 1, 'x');
  EXPECT_EQ(StrLen(Long.c_str()), Long.size());
  EXPECT_EQ(AsciiStrLen(LongAscii.c_str()), LongAscii.size());
  EXPECT_EQ(RecordingDebugLib::AssertDescriptions(),
            (std::vector<std::string>{"Length <= 1000000u", "Length <= 1000000u"}));
}
} // namespace
