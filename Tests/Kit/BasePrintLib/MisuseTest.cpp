// SPDX-License-Identifier: BSD-2-Clause-Patent
// Misuse: which report each routine makes (through the recording debug
// library), in which order, and what it writes and returns afterwards.
#include "PrintRoutines.h"
#include "RecordingDebugLib.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace PrintTest;
using Descriptions = std::vector<std::string>;

namespace {

const std::string BufferAlignment = "((UINTN) StartOfBuffer & BIT0) == 0";
const std::string FormatAlignment = "((UINTN) FormatString & BIT0) == 0";
const std::string NullBuffer = "StartOfBuffer != NULL";
const std::string NullFormat = "FormatString != NULL";

class Misuse : public testing::TestWithParam<Routine> {
protected:
  void SetUp() override {
    RecordingDebugLib::Reset();
  }
  std::string SizeReport() const {
    return GetParam().OutWidth == 2 ? "BufferSize / sizeof (CHAR16) <= PcdMaximumUnicodeStringLength"
                                    : "BufferSize <= PcdMaximumAsciiStringLength";
  }
  std::string FormatLengthReport() const {
    return GetParam().FormatWidth == 2 ? "StrLen (FormatString) <= PcdMaximumUnicodeStringLength"
                                       : "AsciiStrLen (FormatString) <= PcdMaximumAsciiStringLength";
  }
  UINTN Call(void *Buffer, UINTN BufferSize, const void *Format) const {
    UINT64 Slots[SlotCount] = {7};
    return GetParam().Call(Buffer, BufferSize, Format, Slots);
  }
};

TEST_P(Misuse, NullBufferOrFormat) {
  const Routine &R = GetParam();
  FormatText Format(R, u"%d");
  uint8_t Buffer[16];
  std::memset(Buffer, Sentinel, sizeof(Buffer));
  struct {
    void *Buffer;
    UINTN BufferSize;
    const void *Format;
    Descriptions Expected;
  } Cases[] = {
      {nullptr, 16, Format.Data(), {NullBuffer}},
      {nullptr, 0, Format.Data(), {}},              // N of 0 is checked first, silently
      {nullptr, R.OutWidth - 1, Format.Data(), {}}, // BufferSize 1 on CHAR16 output is N of 0 too
      {Buffer, 16, nullptr, {NullFormat}},
      {Buffer, 0, nullptr, {}},
      {nullptr, 16, nullptr, {NullBuffer}}, // the buffer is checked before the format
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << "buffer " << C.Buffer << " size " << C.BufferSize << " format " << C.Format);
    RecordingDebugLib::Reset();
    EXPECT_EQ(Call(C.Buffer, C.BufferSize, C.Format), 0u);
    EXPECT_EQ(RecordingDebugLib::AssertDescriptions(), C.Expected);
    for (uint8_t Byte : Buffer) {
      ASSERT_EQ(Byte, Sentinel);
    }
  }
}

// N above 1,000,000 is refused whole; exactly 1,000,000 is fine. The checked area
// is smaller than these sizes: any write past the output is a sanitizer error.
TEST_P(Misuse, BufferSizeAboveTheMaximum) {
  const Routine &R = GetParam();
  const UINTN Maximum = 1000000;
  struct {
    UINTN BufferSize;
    bool Refused;
  } Cases[] = {
      {Maximum * R.OutWidth, false},
      {Maximum * R.OutWidth + R.OutWidth - 1, false},
      {(Maximum + 1) * R.OutWidth, true},
      {MAX_UINTN, true},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << "BufferSize " << C.BufferSize);
    RecordingDebugLib::Reset();
    Outcome Out = PrintAndCheck(R, u"%d", {12}, C.BufferSize);
    EXPECT_EQ(Out.Result, C.Refused ? 0u : 2u);
    EXPECT_EQ(RecordingDebugLib::AssertDescriptions(), C.Refused ? Descriptions{SizeReport()} : Descriptions{});
  }
  // Refused means untouched, not even a terminator.
  uint8_t Buffer[8];
  std::memset(Buffer, Sentinel, sizeof(Buffer));
  FormatText Format(R, u"x");
  Call(Buffer, (Maximum + 1) * R.OutWidth, Format.Data());
  for (uint8_t Byte : Buffer) {
    EXPECT_EQ(Byte, Sentinel);
  }
}

// A format of 1,000,000 characters is printed; one more is refused, also
// when N is 0 (nothing to write, the format is still checked). The longer
// format has no terminator at all in its allocation: the length check must
// stop at the limit (the address sanitizer sees any character read beyond
// it; GuardPageTest shows that no read crosses the page after it).
// Plain text, a format that starts with a conversion and one whose first run
// of text is short each take another path through the check.
TEST_P(Misuse, FormatLongerThanTheMaximum) {
  const Routine &R = GetParam();
  const size_t Maximum = 1000000;
  struct {
    const char *Pattern;
    const char *Printed; // the first three characters printed
  } Cases[] = {{"f", "fff"}, {"%%", "%%%"}, {"a\n", "a\r\n"}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << "pattern \"" << Printable(Widen(C.Pattern)) << "\"");
    size_t PatternLength = std::strlen(C.Pattern);
    auto Lay = [&](size_t Characters) {
      std::vector<uint8_t> Text(Characters * R.FormatWidth);
      for (size_t Index = 0; Index < Characters; Index++) {
        uint16_t Character = (uint8_t)C.Pattern[Index % PatternLength];
        std::memcpy(Text.data() + Index * R.FormatWidth, &Character, R.FormatWidth);
      }
      return Text;
    };
    std::vector<uint8_t> Longest = Lay(Maximum + 1);
    std::memset(Longest.data() + Maximum * R.FormatWidth, 0, R.FormatWidth);
    uint8_t Buffer[16];
    std::memset(Buffer, Sentinel, sizeof(Buffer));
    RecordingDebugLib::Reset();
    EXPECT_EQ(Call(Buffer, 4 * R.OutWidth, Longest.data()), 3u);
    for (size_t Index = 0; Index < 3; Index++) {
      uint16_t Character = 0;
      std::memcpy(&Character, Buffer + Index * R.OutWidth, R.OutWidth);
      EXPECT_EQ(Character, (uint8_t)C.Printed[Index]) << Index;
    }
    EXPECT_TRUE(RecordingDebugLib::Asserts().empty());

    std::vector<uint8_t> TooLong = Lay(Maximum + 1);
    for (UINTN BufferSize : {(UINTN)sizeof(Buffer), (UINTN)0}) {
      SCOPED_TRACE(testing::Message() << "BufferSize " << BufferSize);
      std::memset(Buffer, Sentinel, sizeof(Buffer));
      RecordingDebugLib::Reset();
      EXPECT_EQ(Call(Buffer, BufferSize, TooLong.data()), 0u);
      EXPECT_EQ(RecordingDebugLib::AssertDescriptions(), Descriptions{FormatLengthReport()});
      for (uint8_t Byte : Buffer) {
        EXPECT_EQ(Byte, Sentinel);
      }
    }
  }
}

// A format whose first run of plain text is exactly the maximum long and that
// goes on after it (with a conversion or a line end) is over the limit too.
TEST_P(Misuse, MaximumFirstRunThenMore) {
  const Routine &R = GetParam();
  const size_t Maximum = 1000000;
  for (const char16_t *Rest : {u"%d", u"\n", u"\r", u"%"}) {
    SCOPED_TRACE(testing::Message() << "then \"" << Printable(Rest) << "\"");
    FormatText Format(R, std::u16string(Maximum, u'a') + Rest);
    uint8_t Buffer[64];
    std::memset(Buffer, Sentinel, sizeof(Buffer));
    RecordingDebugLib::Reset();
    EXPECT_EQ(Call(Buffer, sizeof(Buffer), Format.Data()), 0u);
    EXPECT_EQ(RecordingDebugLib::AssertDescriptions(), Descriptions{FormatLengthReport()});
    for (uint8_t Byte : Buffer) {
      EXPECT_EQ(Byte, Sentinel);
    }
  }
}

// An odd CHAR16 buffer or format is reported and then printed as usual; CHAR8
// buffers and formats may sit anywhere.
TEST_P(Misuse, OddAddresses) {
  const Routine &R = GetParam();
  Descriptions OddBuffer = R.OutWidth == 2 ? Descriptions{BufferAlignment} : Descriptions{};
  Descriptions OddFormat = R.FormatWidth == 2 ? Descriptions{FormatAlignment} : Descriptions{};

  Outcome Out = PrintAndCheck(R, u"%d-%s\n", {(UINT32)-7, Slot(u"ok")}, 10 * R.OutWidth, /*Offset=*/1);
  EXPECT_EQ(Printable(Out.Text), "-7-ok\\r\\n");
  EXPECT_EQ(RecordingDebugLib::AssertDescriptions(), OddBuffer);

  // The format at an odd address.
  RecordingDebugLib::Reset();
  FormatText Format(R, u"%x\n", /*Offset=*/1);
  uint8_t Buffer[32];
  std::memset(Buffer, Sentinel, sizeof(Buffer));
  EXPECT_EQ(Call(Buffer, 8 * R.OutWidth, Format.Data()), 3u);
  EXPECT_EQ(Buffer[0], '7');
  EXPECT_EQ(RecordingDebugLib::AssertDescriptions(), OddFormat);

  // Both odd, and a misuse after them: the alignment reports come first,
  // also when N is 0 and nothing else is checked.
  RecordingDebugLib::Reset();
  EXPECT_EQ(Call(Buffer + 1, 8 * R.OutWidth, nullptr), 0u);
  Descriptions Expected = OddBuffer;
  Expected.push_back(NullFormat);
  EXPECT_EQ(RecordingDebugLib::AssertDescriptions(), Expected);

  RecordingDebugLib::Reset();
  EXPECT_EQ(Call(Buffer + 1, 0, Format.Data()), 0u);
  Expected = OddBuffer;
  Expected.insert(Expected.end(), OddFormat.begin(), OddFormat.end());
  EXPECT_EQ(RecordingDebugLib::AssertDescriptions(), Expected);
}

// Each report names this library's source and a line; with assertions
// disabled there is no report, and the misuse is still refused.
TEST_P(Misuse, ReportLocationAndDisabledAssertions) {
  EXPECT_EQ(Call(nullptr, 16, nullptr), 0u);
  ASSERT_EQ(RecordingDebugLib::Asserts().size(), 1u);
  EXPECT_NE(RecordingDebugLib::Asserts()[0].FileName.find("Kit/Library/BasePrintLib/"), std::string::npos)
      << RecordingDebugLib::Asserts()[0].FileName;
  EXPECT_GT(RecordingDebugLib::Asserts()[0].LineNumber, 0u);

  RecordingDebugLib::Reset();
  RecordingDebugLib::SetAssertEnabled(false);
  uint8_t Buffer[8];
  std::memset(Buffer, Sentinel, sizeof(Buffer));
  EXPECT_EQ(Call(Buffer, 8, nullptr), 0u);
  EXPECT_EQ(Call(nullptr, 8, Buffer), 0u);
  EXPECT_TRUE(RecordingDebugLib::Asserts().empty());
  for (uint8_t Byte : Buffer) {
    EXPECT_EQ(Byte, Sentinel);
  }
}

INSTANTIATE_TEST_SUITE_P(BasePrintLib, Misuse, testing::ValuesIn(AllRoutines()),
                         [](const testing::TestParamInfo<Routine> &Info) { return RoutineName(Info.param); });

} // namespace
