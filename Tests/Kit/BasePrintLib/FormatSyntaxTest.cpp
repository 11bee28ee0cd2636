// SPDX-License-Identifier: BSD-2-Clause-Patent
// The format syntax, run through every one of the twelve routines, and its
// table of cases through the fuzz target's model of the syntax as well.
#include "FormatModel.h"
#include "PrintRoutines.h"
#include "RecordingDebugLib.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <random>

using namespace PrintTest;

namespace {

const CHAR8 AsciiHello[] = "hello";
const CHAR8 AsciiAb[] = "ab";
const CHAR16 WideText[] = u"wide";
const CHAR8 AsciiWithLineFeed[] = "x\ny";
const EFI_GUID Guid = {0xF05976EF, 0x83F1, 0x4F3D, {0x86, 0x19, 0xF7, 0x59, 0x5D, 0x41, 0xE5, 0x61}};
const EFI_TIME Time = {2024, 3, 7, 9, 5, 59, 0, 0, 0, 0, 0};
const EFI_TIME WideFields = {65535, 255, 31, 123, 7, 0, 0, 0, 0, 0, 0};
const EFI_TIME EarlyYear = {7, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0};
const EFI_TIME ThreeDigitYear = {999, 12, 31, 23, 59, 0, 0, 0, 0, 0, 0};
const CHAR8 AsciiLetters[] = "abcdefgh";
const CHAR16 WideLetters[] = u"abcdefgh";
const CHAR8 AsciiHigh[] = "\x80\xC9\xFF";
const CHAR16 WideHigh[] = {0x80, 0xC9, 0xFE, 0xFF, 0};

struct Case {
  const char *Format;
  std::vector<UINT64> Slots;
  const char *Expected;
  // Room for this many characters of output (BufferSize in characters of
  // the output's width); 0: a buffer of 512 bytes, enough for every case.
  UINTN Characters = 0;
};

// clang-format off
const Case Cases[] = {
    // Ordinary text and line ends
    {"plain text", {}, "plain text"},
    {"a\nb", {}, "a\r\nb"},
    {"a\n\rb", {}, "a\r\nb"},
    {"a\r\nb", {}, "a\r\nb"},
    {"a\rb", {}, "a\rb"},
    {"\n\n", {}, "\r\n\r\n"},
    {"\r\r\n", {}, "\r\r\n"},
    {"\n\r\n", {}, "\r\n\r\n"},
    {"\n\r\r", {}, "\r\n\r"},
    {"%d\n", {5}, "5\r\n"},
    {"%a", {Slot(AsciiWithLineFeed)}, "x\ny"}, // arguments are not translated
    // %d reads an int from the low 32 bits of its slot; l makes it 64-bit
    {"%d", {0}, "0"},
    {"%d", {42}, "42"},
    {"%d", {0xFFFFFFFFull}, "-1"},
    {"%d", {0x100000005ull}, "5"},
    {"%d", {0x80000000ull}, "-2147483648"},
    {"%d", {0x7FFFFFFFull}, "2147483647"},
    {"%ld", {0x8000000000000000ull}, "-9223372036854775808"},
    {"%Ld", {0xFFFFFFFFFFFFFFFFull}, "-1"},
    {"%ld", {0x80000000ull}, "2147483648"},
    {"%u", {0xFFFFFFFFull}, "4294967295"},
    {"%u", {0x100000007ull}, "7"},
    {"%lu", {0xFFFFFFFFFFFFFFFFull}, "18446744073709551615"},
    // Hexadecimal: upper-case digits; X pads with zeros to the width
    {"%x", {0xABCDEF}, "ABCDEF"},
    {"%x", {0x1234567890ull}, "34567890"},
    {"%lx", {0x1234567890ull}, "1234567890"},
    {"%X", {255}, "FF"},
    {"%x", {0}, "0"},
    {"%8X", {0x1F}, "0000001F"},
    {"%8x", {0x1F}, "      1F"},
    {"%08x", {0x1F}, "0000001F"},
    {"%-8x|", {0x1F}, "1F      |"},
    {"%-8X|", {0x1F}, "1F      |"},
    {"%lX", {0xFFFFFFFFFFFFFFFFull}, "FFFFFFFFFFFFFFFF"},
    // %p: 64-bit hex, no fixed width; a width pads with zeros, '-' with spaces
    {"%p", {0x1234}, "1234"},
    {"%p", {0xFEDCBA9876543210ull}, "FEDCBA9876543210"},
    {"%21p|", {0x1234}, "000000000000000001234|"},
    {"%-8p|", {0x1234}, "1234    |"},
    {"%+p|% p|", {0x12, 0x34}, "12|34|"},
    // Flags, width and precision on integers
    {"%5d", {42}, "   42"},
    {"%-5d|", {42}, "42   |"},
    {"%05d", {(UINT32)-42}, "-0042"},
    {"%-05d|", {42}, "42   |"},
    {"%+d", {5}, "+5"},
    {"%+d", {(UINT32)-5}, "-5"},
    {"% d", {5}, " 5"},
    {"%+u", {5}, "5"}, // an unsigned value shows no sign; ' ' still gives the blank
    {"%+ u", {5}, " 5"},
    {"%+05u", {5}, "00005"},
    {"%+,u", {1234}, "1,234"},
    {"%+x|% X|% u|", {7, 7, 7}, "+7| 7| 7|"},
    {"% 08X|", {0xABC}, " 0000ABC|"},
    {"%+x", {0xFFFFFFFFull}, "+FFFFFFFF"},
    {"%.5d", {42}, "00042"},
    {"%.5d", {(UINT32)-42}, "-00042"},
    {"%8.5d", {42}, "   00042"},
    {"%.2d", {12345}, "12345"},
    // A precision of 0 prints no digit for 0; with a precision '0' pads no more
    {"%.0d|%.0u|%.0x|%.0X|", {0, 0, 0, 0}, "||||"},
    {"%5.0d|", {0}, "     |"},
    {"%-3.0x|", {0}, "   |"},
    {"%+.0d|", {0}, "+|"},
    {"%.0d", {5}, "5"},
    {"%.d", {0}, "0"},
    {"%09.3d|", {7}, "      007|"},
    {"%09.3d|", {(UINT32)-7}, "     -007|"},
    {"%08.0X|", {0}, "        |"},
    {"%*d", {6, 42}, "    42"},
    {"%-*d|", {4, 7}, "7   |"},
    {"%.*d", {4, 7}, "0007"},
    {"%*.*d", {6, 3, 7}, "   007"},
    // '*' takes the low 32 bits of its slot
    {"%*d|", {0x100000003ull, 7}, "  7|"},
    {"%.*d|", {0x100000003ull, 7}, "007|"},
    {"%-*x|", {0xFFFFFFFF00000002ull, 0xA}, "A |"},
    {"%.*a|", {0x100000002ull, Slot(AsciiHello)}, "he|"},
    // Flags, width and precision in any order, repeated: the last one wins
    {"%5-d|", {7}, "7    |"},
    {"%**d|", {3, 4, 7}, "   7|"},
    {"%3.1.4d|", {7}, "0007|"},
    {"%-+5 ld|", {7}, "+7   |"},
    {"%.3l5x|", {0xA}, "0000A|"}, // after the "." every number is the precision
    {"%,d", {1234567}, "1,234,567"},
    {"%,d", {(UINT32)-1000}, "-1,000"},
    {"%,d", {999}, "999"},
    {"%,lu", {0xFFFFFFFFFFFFFFFFull}, "18,446,744,073,709,551,615"},
    {"%,x", {0x12345}, "12345"},
    {"%0,10d", {1234567}, " 1,234,567"},
    {"%,.9d|", {1234}, "1,234|"},
    {"%0,9d|", {1234}, "    1,234|"},
    {"%-,7d|", {(UINT32)-1234}, "-1,234 |"},
    {"%0,8x", {0x12345}, "00012345"},
    {"%l08X", {0xABC}, "00000ABC"},
    // A precision longer than any value's digits (20) and separators: the
    // zeros are written straight to the output, whatever the precision, up to
    // the largest the syntax gives: 2,684,354,559 from digits (they stop adding
    // past 0x10000000), 0xFFFFFFFF from '*'
    {"%.26d|", {42}, "00000000000000000000000042|"},
    {"%.27u|", {42}, "000000000000000000000000042|"},
    {"%.40d|", {42}, "0000000000000000000000000000000000000042|"},
    {"%.40ld|", {(UINT64)-42}, "-0000000000000000000000000000000000000042|"},
    {"%+.40x|", {0xABC}, "+0000000000000000000000000000000000000ABC|"},
    {"%-44.40lu|", {0xFFFFFFFFFFFFFFFFull}, "0000000000000000000018446744073709551615    |"},
    {"%.99d", {7}, "0000000000000", 14},
    {"%.2684354559d", {7}, "0000000", 8},
    {"%.26843545599999d", {7}, "0000000", 8},
    {"%.*d", {0xFFFFFFFF, 7}, "0000000", 8},
    {"%.*d", {0xFFFFFFFF, (UINT32)-7}, "-000000", 8},
    {"%.*X", {0x80000000, 0xAB}, "00000", 6},
    {"%*.*u", {0xFFFFFFFF, 0xFFFFFFFF, 1}, "00000", 6},
    // A field cut by the end of the buffer keeps its order: spaces, the sign,
    // zeros, digits
    {"%05d", {(UINT32)-42}, "-00", 4},
    {"%+06x", {0xAB}, "+0", 3},
    {"%8.4d", {(UINT32)-42}, "   -0", 6},
    {"%-,8d|", {(UINT32)-1234}, "-1,2", 5},
    // Characters
    {"%c", {'A'}, "A"},
    {"%c", {0x10041}, "A"},
    {"%3c", {'A'}, "  A"},
    {"%-3c|", {'A'}, "A  |"},
    {"<%c>", {0}, "< >"},
    {"%.c|", {'A'}, "A|"},
    {"%.3c|", {'A'}, "  A|"},
    {"%.0c|", {'A'}, "|"},
    // Strings
    {"%a", {Slot(AsciiHello)}, "hello"},
    {"%s", {Slot(WideText)}, "wide"},
    {"%S", {Slot(WideText)}, "wide"},
    {"%a", {0}, "<null string>"},
    {"%s", {0}, "<null string>"},
    {"%S", {0}, "<null string>"},
    {"%.3a", {Slot(AsciiHello)}, "hel"},
    {"%.0a|", {Slot(AsciiHello)}, "|"},
    {"%.2s", {Slot(WideText)}, "wi"},
    {"%8a|", {Slot(AsciiHello)}, "   hello|"},
    {"%-8a|", {Slot(AsciiHello)}, "hello   |"},
    {"%3a", {Slot(AsciiHello)}, "hello"},
    {"%6.2s|", {Slot(WideText)}, "    wi|"},
    {"%.3a", {0}, "<nu"},
    // '.' alone is precision 1; a longer precision pads, then the width
    {"%.a|", {Slot(AsciiHello)}, "h|"},
    {"%.s|", {Slot(WideText)}, "w|"},
    {"%.5a|", {Slot(AsciiAb)}, "   ab|"},
    {"%-8.5a|", {Slot(AsciiAb)}, "   ab   |"},
    {"%8.5a|", {Slot(AsciiAb)}, "      ab|"},
    {"%.16a|", {0}, "   <null string>|"},
    {"<%a>", {Slot("")}, "<>"},
    // A string cut by the end of the buffer is still padded by its whole
    // length, as far as the width reaches
    {"%10a", {Slot(AsciiLetters)}, "  a", 4},
    {"%10s", {Slot(WideLetters)}, "  a", 4},
    {"%2a", {Slot(AsciiLetters)}, "abcde", 6},
    {"%-10s|", {Slot(WideLetters)}, "abcdefgh  ", 11},
    // Characters 0x80 to 0xFF stay themselves in both directions: widened
    // from CHAR8 (no sign extension) and narrowed into CHAR8 output
    {"%a", {Slot(AsciiHigh)}, "\x80\xC9\xFF"},
    {"%s", {Slot(WideHigh)}, "\x80\xC9\xFE\xFF"},
    {"%c%c", {0x80, 0xFF}, "\x80\xFF"},
    {"\x80\xA0\xFF|", {}, "\x80\xA0\xFF|"},
    // GUID and time
    {"%g", {Slot(&Guid)}, "F05976EF-83F1-4F3D-8619-F7595D41E561"},
    {"%g", {0}, "<null guid>"},
    {"%t", {Slot(&Time)}, "03/07/2024  09:05"},
    {"%t", {Slot(&WideFields)}, "255/31/65535  123:07"},
    {"%t", {0}, "<null time>"},
    // The year has at least four digits
    {"%t", {Slot(&EarlyYear)}, "01/02/0007  03:04"},
    {"%t", {Slot(&ThreeDigitYear)}, "12/31/0999  23:59"},
    // Precision applies to their text as to a string
    {"%.5g|", {Slot(&Guid)}, "F0597|"},
    {"%.g|", {Slot(&Guid)}, "F|"},
    {"%.38g|", {Slot(&Guid)}, "  F05976EF-83F1-4F3D-8619-F7595D41E561|"},
    {"%.0t|", {0}, "|"},
    {"%-12.5t|", {Slot(&Time)}, "03/07       |"},
    // Status
    {"%r", {EFI_SUCCESS}, "Success"},
    {"%r", {EFI_NOT_FOUND}, "Not Found"},
    {"%r", {0x63}, "00000063"},
    // a status without a text: %08X of its low 32 bits
    {"%r", {0x8000000000000063ull}, "00000063"},
    {"%r", {ENCODE_ERROR(34)}, "00000022"},
    {"%r", {ENCODE_WARNING(6)}, "00000006"},
    {"%r", {MAX_BIT}, "00000000"},
    {"%r", {0x123456789ull}, "23456789"},
    {"[%12r]", {EFI_ABORTED}, "[     Aborted]"},
    {"%.3r|", {EFI_NOT_FOUND}, "Not|"},
    {"%.r|%-10.2r|", {EFI_NOT_FOUND, 0x63}, "N|00        |"},
    // Percent, unknown types and a format cut short
    {"%%", {}, "%"},
    {"100%%", {}, "100%"},
    // '%', an unknown type and a line end right after '%' are a one-character
    // text with the width and precision; a format cut short pads its width
    {"%5%|", {}, "    %|"},
    {"%q", {}, "q"},
    {"%i%d", {7}, "i7"},
    {"%5q|", {}, "    q|"},
    {"%.0q|", {}, "|"},
    {"%-5q|", {}, "q    |"},
    {"%\n", {}, "\r\n"},
    {"%3\n|", {}, " \r\n|"},
    {"%.1\n\r|", {}, "\r|"},
    {"%-3\r|", {}, "\r  |"},
    {"abc%", {}, "abc"},
    {"ab%5", {}, "ab     "},
    {"ab%*", {3}, "ab   "},
    {"abc%-5", {}, "abc     "},
    {"abc%.", {}, "abc"},
    {"ab%5.3", {}, "ab     "},
    {"ab%l", {}, "ab"},
    // Several conversions take their slots in order
    {"%d %d %d", {1, 2, 3}, "1 2 3"},
    {"%a %d %x %s\n", {Slot(AsciiHello), (UINT32)-3, 0xBEEF, Slot(WideText)}, "hello -3 BEEF wide\r\n"},
    {"%ld|%c|%a", {0x123456789ull, 'Z', Slot(AsciiHello)}, "4886718345|Z|hello"},
};
// clang-format on

class FormatSyntax : public testing::TestWithParam<Routine> {
protected:
  void SetUp() override {
    RecordingDebugLib::Reset();
  }
  void TearDown() override {
    EXPECT_TRUE(RecordingDebugLib::Asserts().empty()) << "well-formed calls report nothing";
  }
};

TEST_P(FormatSyntax, FormatsEveryConversion) {
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "format \"" << Printable(Widen(C.Format)) << "\"");
    UINTN BufferSize = C.Characters != 0 ? C.Characters * GetParam().OutWidth : 512;
    Outcome Out = PrintAndCheck(GetParam(), Widen(C.Format), C.Slots, BufferSize);
    EXPECT_EQ(Printable(Out.Text), Printable(Widen(C.Expected)));
    EXPECT_EQ(Out.Result, std::string(C.Expected).size());
  }
}

// The same table through the model the fuzz target checks the engine
// against, for each format width: a model that drifted from the table would
// let the fuzzer pass a wrong engine. The model does not compute %r: it
// answers nothing for the formats with one, and only for those.
class FormatSyntaxModel : public testing::TestWithParam<size_t> {};

TEST_P(FormatSyntaxModel, FormatsEveryConversion) {
  size_t Width = GetParam();
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "format \"" << Printable(Widen(C.Format)) << "\"");
    std::u16string Text = Widen(C.Format);
    std::vector<uint8_t> Format((Text.size() + 1) * Width, 0);
    for (size_t Index = 0; Index < Text.size(); Index++) {
      std::memcpy(Format.data() + Index * Width, &Text[Index], Width);
    }
    std::vector<UINT64> Slots = C.Slots;
    Slots.resize(std::max(Slots.size(), SlotCount), 0);
    // The characters before the terminator: those of the case's buffer, or
    // of 512 bytes of CHAR16 output.
    size_t Limit = C.Characters != 0 ? (size_t)C.Characters - 1 : 255;
    std::optional<std::u16string> Model = FormatModel::Expected(Format.data(), Width, Slots.data(), Limit);
    bool HasStatus = std::strchr(C.Format, 'r') != nullptr;
    EXPECT_EQ(Model.has_value(), !HasStatus);
    if (Model) {
      EXPECT_EQ(Printable(*Model), Printable(Widen(C.Expected)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BasePrintLib, FormatSyntaxModel, testing::Values(1, 2),
                         [](const testing::TestParamInfo<size_t> &Info) {
                           return Info.param == 1 ? "Char8Format" : "Char16Format";
                         });

// Every status code the kit names, in both ranges.
TEST_P(FormatSyntax, StatusTexts) {
  const char *Warnings[] = {"Success",
                            "Warning Unknown Glyph",
                            "Warning Delete Failure",
                            "Warning Write Failure",
                            "Warning Buffer Too Small",
                            "Warning Stale Data"};
  const char *Errors[] = {"Load Error",           "Invalid Parameter",  "Unsupported",
                          "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
                          "Device Error",         "Write Protected",    "Out of Resources",
                          "Volume Corrupt",       "Volume Full",        "No Media",
                          "Media changed",        "Not Found",          "Access Denied",
                          "No Response",          "No mapping",         "Time out",
                          "Not started",          "Already started",    "Aborted",
                          "ICMP Error",           "TFTP Error",         "Protocol Error",
                          "Incompatible Version", "Security Violation", "CRC Error",
                          "End of Media",         "Reserved (29)",      "Reserved (30)",
                          "End of File",          "Invalid Language",   "Compromised Data"};
  for (UINT64 Code = 0; Code < 6; Code++) {
    EXPECT_EQ(Printable(PrintAndCheck(GetParam(), u"%r", {Code}, 512).Text), Warnings[Code]) << Code;
  }
  for (UINT64 Code = 1; Code <= 33; Code++) {
    EXPECT_EQ(Printable(PrintAndCheck(GetParam(), u"%r", {ENCODE_ERROR(Code)}, 512).Text), Errors[Code - 1]) << Code;
  }
}

// The digit conversions against the host's, at every digit count boundary
// and on random values.
TEST_P(FormatSyntax, IntegersMatchHostConversion) {
  std::vector<UINT64> Values = {0, 1, 9, 10, 11, 99, 100, 101, 0xFFFFFFFFFFFFFFFFull};
  for (UINT64 Power = 10; Power <= 1000000000000000000ull; Power *= 10) {
    Values.insert(Values.end(), {Power - 1, Power, Power + 1, Power * 9 + 9});
  }
  std::mt19937_64 Random(2024);
  for (int Index = 0; Index < 200; Index++) {
    Values.push_back(Random() >> (Random() % 64));
  }
  for (UINT64 Value : Values) {
    char Host[160];
    std::snprintf(Host, sizeof(Host), "%llu|%lld|%llX|%d|%u|%X", (unsigned long long)Value, (long long)Value,
                  (unsigned long long)Value, (int)(UINT32)Value, (unsigned)(UINT32)Value, (unsigned)(UINT32)Value);
    Outcome Out = PrintAndCheck(GetParam(), u"%lu|%ld|%lx|%d|%u|%x", {Value, Value, Value, Value, Value, Value}, 512);
    EXPECT_EQ(Printable(Out.Text), Host) << Value;
  }
}

// Characters above 0xFF stay themselves in CHAR16 output and print as '?'
// in CHAR8 output; Latin-1 characters pass to both.
TEST_P(FormatSyntax, WideCharactersInEachOutputWidth) {
  static const CHAR16 Wide[] = {0x00E9, 0x20AC, 0x0100, 0};
  const Routine &R = GetParam();
  std::u16string Expected =
      R.OutWidth == 2 ? std::u16string{0x00E9, 0x20AC, 0x0100, 0x0141} : std::u16string{0x00E9, '?', '?', '?'};
  Outcome Out = PrintAndCheck(R, u"%s%c", {Slot(Wide), 0x0141}, 512);
  EXPECT_EQ(Printable(Out.Text), Printable(Expected));
  EXPECT_EQ(Out.Result, 4u);
  if (R.FormatWidth == 2) {
    // A wide format character is literal text, never taken for the ASCII
    // conversion character in its low byte ('d' + 0x100).
    Outcome Literal = PrintAndCheck(R, std::u16string{'%', 0x0164, 0x20AC}, {5}, 512);
    std::u16string ExpectedLiteral = R.OutWidth == 2 ? std::u16string{0x0164, 0x20AC} : std::u16string{'?', '?'};
    EXPECT_EQ(Printable(Literal.Text), Printable(ExpectedLiteral));
  }
}

INSTANTIATE_TEST_SUITE_P(BasePrintLib, FormatSyntax, testing::ValuesIn(AllRoutines()),
                         [](const testing::TestParamInfo<Routine> &Info) { return RoutineName(Info.param); });

} // namespace
