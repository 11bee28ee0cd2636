// SPDX-License-Identifier: BSD-2-Clause-Patent
// Texts that end right before an inaccessible page. The engine must read no
// character past a text's terminator (or past its last allowed character): a
// read of one byte more would reach the guard page and fault. Every routine
// runs a plain-text format, a %a string and a %s string laid out this way,
// for every length from 0 to 40 and every start address modulo 16 (the
// text's end then lies 0 to 15 bytes before the guard page, right at it for
// one start of every length), with a buffer that holds the whole output and
// one that cuts it.
#include "PrintRoutines.h"
#include "RecordingDebugLib.h"
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>

using namespace PrintTest;

namespace {

// Two pages, the second one inaccessible; Place lays a text out so that it
// ends at most 15 bytes before the second page and starts at the given
// address modulo 16.
class GuardedPages {
public:
  explicit GuardedPages(size_t Pages = 1) {
    PageSize = (size_t)sysconf(_SC_PAGESIZE);
    Size = (Pages + 1) * PageSize;
    void *Mapping = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Base = Mapping == MAP_FAILED ? nullptr : (uint8_t *)Mapping;
    if (Base != nullptr && mprotect(Base + Pages * PageSize, PageSize, PROT_NONE) != 0) {
      munmap(Base, Size);
      Base = nullptr;
    }
    Guard = Base == nullptr ? nullptr : Base + Pages * PageSize;
  }
  ~GuardedPages() {
    if (Base != nullptr) {
      munmap(Base, Size);
    }
  }
  bool Ready() const {
    return Base != nullptr;
  }
  uint8_t *End() const {
    return Guard;
  }

  // Text (with its terminator when Terminated) in characters of Width bytes,
  // starting at an address that is Alignment modulo 16, ending as close to
  // the guard page as that allows.
  const void *Place(const std::u16string &Text, size_t Width, size_t Alignment, bool Terminated = true) {
    size_t Bytes = (Text.size() + (Terminated ? 1 : 0)) * Width;
    uintptr_t Start = (uintptr_t)Guard - Bytes;
    Start -= (Start - Alignment) % 16;
    uint8_t *At = (uint8_t *)Start;
    std::memset(Base, 0x5A, Guard - Base);
    for (size_t Index = 0; Index < Text.size(); Index++) {
      uint16_t Character = Text[Index];
      std::memcpy(At + Index * Width, &Character, Width);
    }
    if (Terminated) {
      std::memset(At + Text.size() * Width, 0, Width);
    }
    return At;
  }

  // Text as Place does, but ending exactly Slack bytes before the guard page.
  const void *PlaceAtEnd(const std::u16string &Text, size_t Width, size_t Slack, bool Terminated = true) {
    size_t Bytes = (Text.size() + (Terminated ? 1 : 0)) * Width;
    uint8_t *At = Guard - Slack - Bytes;
    std::memset(Base, 0x5A, Guard - Base);
    for (size_t Index = 0; Index < Text.size(); Index++) {
      uint16_t Character = Text[Index];
      std::memcpy(At + Index * Width, &Character, Width);
    }
    if (Terminated) {
      std::memset(At + Text.size() * Width, 0, Width);
    }
    return At;
  }

private:
  uint8_t *Base = nullptr;
  uint8_t *Guard = nullptr;
  size_t PageSize = 0;
  size_t Size = 0;
};

// Letters, a space and the characters that end a run of plain text.
const char16_t Pattern[] = u"Print9: counter\n%%value\r\n 42%%\n\r";

std::u16string Letters(size_t Length) {
  std::u16string Text;
  for (size_t Index = 0; Index < Length; Index++) {
    Text.push_back(Index % 11 == 10 ? u' ' : (char16_t)(u'a' + Index % 26));
  }
  return Text;
}

std::u16string PlainFormat(size_t Length) {
  std::u16string Text;
  for (size_t Index = 0; Index < Length; Index++) {
    Text.push_back(Pattern[Index % (sizeof(Pattern) / sizeof(Pattern[0]) - 1)]);
  }
  return Text;
}

// What a format of plain text prints: line ends as "\r\n" ("\n\r" and "\r\n"
// are one line end; a lone "\r" stays), "%%" as '%', and a '%' at the very end
// nothing.
std::u16string PrintedPlain(const std::u16string &Format) {
  std::u16string Out;
  for (size_t Index = 0; Index < Format.size(); Index++) {
    char16_t Character = Format[Index];
    char16_t After = Index + 1 < Format.size() ? Format[Index + 1] : 0;
    if (Character == '%') {
      // The pattern holds '%' in pairs only; a cut may leave a lone one last.
      if (After == '%') {
        Out.push_back('%');
      }
      Index++;
    } else if (Character == '\n' || Character == '\r') {
      bool Pair = (Character == '\n' && After == '\r') || (Character == '\r' && After == '\n');
      Index += Pair ? 1 : 0;
      Out += Character == '\r' && !Pair ? u"\r" : u"\r\n";
    } else {
      Out.push_back(Character);
    }
  }
  return Out;
}

// Calls R with the format at Format (already laid out) into a buffer of N
// characters and checks the text and the result against the first N - 1
// characters of Expected.
void ExpectOutput(const Routine &R, const void *Format, const std::vector<UINT64> &Slots,
                  const std::u16string &Expected, UINTN N) {
  std::vector<uint8_t> Buffer((N + 1) * R.OutWidth, Sentinel);
  std::vector<UINT64> All = Slots;
  All.resize(SlotCount, 0);
  UINTN Result = R.Call(Buffer.data(), N * R.OutWidth, Format, All.data());
  std::u16string Want = Expected.substr(0, std::min<size_t>(Expected.size(), N - 1));
  ASSERT_EQ(Result, Want.size());
  std::u16string Got;
  for (UINTN Index = 0; Index < Result; Index++) {
    uint16_t Character = 0;
    std::memcpy(&Character, Buffer.data() + Index * R.OutWidth, R.OutWidth);
    Got.push_back(Character);
  }
  EXPECT_EQ(Printable(Got), Printable(Want));
  uint16_t Terminator = 1;
  std::memcpy(&Terminator, Buffer.data() + Result * R.OutWidth, R.OutWidth);
  EXPECT_EQ(Terminator, 0);
}

class GuardPage : public testing::TestWithParam<Routine> {
protected:
  void SetUp() override {
    RecordingDebugLib::Reset();
  }
};

constexpr size_t LongestText = 40;

TEST_P(GuardPage, PlainTextFormat) {
  const Routine &R = GetParam();
  GuardedPages Pages;
  ASSERT_TRUE(Pages.Ready());
  for (size_t Length = 0; Length <= LongestText; Length++) {
    std::u16string Format = PlainFormat(Length);
    std::u16string Expected = PrintedPlain(Format);
    for (size_t Alignment = 0; Alignment < 16; Alignment++) {
      SCOPED_TRACE(testing::Message() << "length " << Length << " alignment " << Alignment);
      const void *At = Pages.Place(Format, R.FormatWidth, Alignment);
      ExpectOutput(R, At, {}, Expected, Expected.size() + 1);
      ExpectOutput(R, At, {}, Expected, Expected.size() / 2 + 1);
    }
  }
}

// The string of %a (CHAR8) or %s (CHAR16) at the guard page, with no
// precision, a precision beyond its end, and one that cuts it.
void StringCases(const Routine &R, const char16_t *Conversion, const char16_t *PreciseConversion, size_t Width) {
  GuardedPages Pages;
  ASSERT_TRUE(Pages.Ready());
  std::u16string Plain = std::u16string(u"<") + Conversion + u">";
  std::u16string Precise = std::u16string(u"<") + PreciseConversion + u">";
  FormatText PlainFormat(R, Plain);
  FormatText PreciseFormat(R, Precise);
  for (size_t Length = 0; Length <= LongestText; Length++) {
    std::u16string Text = Letters(Length);
    std::u16string Expected = u"<" + Text + u">";
    for (size_t Alignment = 0; Alignment < 16; Alignment++) {
      SCOPED_TRACE(testing::Message() << "length " << Length << " alignment " << Alignment);
      UINT64 String = Slot(Pages.Place(Text, Width, Alignment));
      ExpectOutput(R, PlainFormat.Data(), {String}, Expected, Expected.size() + 1);
      ExpectOutput(R, PlainFormat.Data(), {String}, Expected, Expected.size() / 2 + 1);
      // A precision beyond the end pads the text to it.
      std::u16string Padded = u"<" + std::u16string(9, u' ') + Text + u">";
      ExpectOutput(R, PreciseFormat.Data(), {Length + 9, String}, Padded, Padded.size() + 1);
      ExpectOutput(R, PreciseFormat.Data(), {Length / 2, String}, u"<" + Text.substr(0, Length / 2) + u">",
                   Expected.size() + 1);
    }
  }
}

TEST_P(GuardPage, AsciiString) {
  StringCases(GetParam(), u"%a", u"%.*a", 1);
}

TEST_P(GuardPage, UnicodeString) {
  StringCases(GetParam(), u"%s", u"%.*s", 2);
}

// A string with no terminator whose last allowed character (by precision) is
// the last one before the guard page.
TEST_P(GuardPage, PrecisionEndsAtThePage) {
  const Routine &R = GetParam();
  GuardedPages Pages;
  ASSERT_TRUE(Pages.Ready());
  FormatText Ascii(R, u"%.*a|");
  FormatText Unicode(R, u"%.*s|");
  for (size_t Length = 1; Length <= LongestText; Length++) {
    std::u16string Text = Letters(Length);
    for (size_t Alignment = 0; Alignment < 16; Alignment++) {
      SCOPED_TRACE(testing::Message() << "length " << Length << " alignment " << Alignment);
      UINT64 String = Slot(Pages.Place(Text, 1, Alignment, false));
      ExpectOutput(R, Ascii.Data(), {Length, String}, Text + u"|", Length + 2);
      String = Slot(Pages.Place(Text, 2, Alignment, false));
      ExpectOutput(R, Unicode.Data(), {Length, String}, Text + u"|", Length + 2);
    }
  }
}

// Once the output is cut, no later argument is read: "abcd" fills a buffer of
// four characters with "abc", and the string after it (two characters, no
// terminator, right before the guard page) would be read up to its width of
// 5 if the engine went on.
TEST_P(GuardPage, CutOutputReadsNoLaterArgument) {
  const Routine &R = GetParam();
  GuardedPages Pages;
  ASSERT_TRUE(Pages.Ready());
  struct {
    const char16_t *Format;
    size_t Width;
  } const Cases[] = {{u"abcd%5a", 1}, {u"abcd%5s", 2}};
  for (const auto &Case : Cases) {
    FormatText Format(R, Case.Format);
    for (size_t Alignment = 0; Alignment < 16; Alignment++) {
      SCOPED_TRACE(testing::Message() << Printable(Case.Format) << " alignment " << Alignment);
      UINT64 Text = Slot(Pages.Place(u"xy", Case.Width, Alignment, false));
      ExpectOutput(R, Format.Data(), {Text}, u"abc", 4);
    }
  }
}

// A cut inside padding that no text follows ends the format the same way:
// the trailing spaces of a '-' field, or the spaces of an empty text, cut by a
// buffer of four characters. The string after it, as above, would fault if
// it were read.
TEST_P(GuardPage, CutInPaddingReadsNoLaterArgument) {
  const Routine &R = GetParam();
  GuardedPages Pages;
  ASSERT_TRUE(Pages.Ready());
  static const CHAR8 Ab[] = "ab";
  static const CHAR8 Empty[] = "";
  static const CHAR16 WideEmpty[] = u"";
  struct {
    const char16_t *Format;
    UINT64 First;
    const char16_t *Expected;
  } const Cases[] = {
      {u"%-5a", Slot(Ab), u"ab "},    {u"%-4a", Slot(Ab), u"ab "},
      {u"%-6d", 7, u"7  "},           {u"%-6x", 0xA, u"A  "},
      {u"%-5c", 'c', u"c  "},         {u"%-5.2r", EFI_SUCCESS, u"Su "},
      {u"%5a", Slot(Empty), u"   "},  {u"%5s", Slot(WideEmpty), u"   "},
      {u"%.4a", Slot(Empty), u"   "}, {u"%-.4a", Slot(Empty), u"   "},
      {u"%6.0d", 0, u"   "},          {u"%-6.0u", 0, u"   "},
  };
  for (const auto &Case : Cases) {
    for (size_t Width : {1, 2}) {
      std::u16string Text = std::u16string(Case.Format) + (Width == 1 ? u"%5a" : u"%5s");
      FormatText Format(R, Text);
      for (size_t Alignment = 0; Alignment < 16; Alignment++) {
        SCOPED_TRACE(testing::Message() << Printable(Text) << " alignment " << Alignment);
        UINT64 Later = Slot(Pages.Place(u"xy", Width, Alignment, false));
        ExpectOutput(R, Format.Data(), {Case.First, Later}, Case.Expected, 4);
      }
    }
  }
}

// The runs copied a word at a time (a plain format's text, the strings of %a
// and %s, widened or narrowed where the widths differ) read and write no byte
// outside what they copy: texts of every length from 0 to 40 whose last byte
// is the last one before a guard page (CHAR16 texts also one byte earlier, at
// odd addresses), with and without a terminator (then bounded by the
// precision), into an output whose last character is the last one before a
// second guard page, whole or cut in half. CHAR16 texts hold characters above
// 0xFF, which CHAR8 output prints as '?'.
TEST_P(GuardPage, WordCopiesStayInsideTheirTexts) {
  const Routine &R = GetParam();
  GuardedPages TextPages;
  GuardedPages OutputPages;
  ASSERT_TRUE(TextPages.Ready() && OutputPages.Ready());
  auto Run = [&](const void *Format, const std::vector<UINT64> &Slots, const std::u16string &Expected, UINTN N) {
    uint8_t *Buffer = OutputPages.End() - N * R.OutWidth;
    std::vector<UINT64> All = Slots;
    All.resize(SlotCount, 0);
    UINTN Result = R.Call(Buffer, N * R.OutWidth, Format, All.data());
    std::u16string Want = Expected.substr(0, std::min<size_t>(Expected.size(), N - 1));
    ASSERT_EQ(Result, Want.size());
    std::u16string Got;
    for (UINTN Index = 0; Index <= Result; Index++) {
      uint16_t Character = 0;
      std::memcpy(&Character, Buffer + Index * R.OutWidth, R.OutWidth);
      Got.push_back(Character);
    }
    EXPECT_EQ(Printable(Got), Printable(Want + u'\0'));
  };
  // What the output shows of a text: characters above 0xFF as '?' in CHAR8.
  auto Shown = [&](std::u16string Text) {
    for (char16_t &Character : Text) {
      Character = R.OutWidth == 1 && Character > 0xFF ? u'?' : Character;
    }
    return Text;
  };
  FormatText Ascii(R, u"%a|"), Unicode(R, u"%s|"), AsciiPrecise(R, u"%.*a|"), UnicodePrecise(R, u"%.*s|");
  for (size_t Length = 0; Length <= LongestText; Length++) {
    std::u16string Text = Letters(Length);
    std::u16string Wide = Text;
    for (size_t Index = 3; Index < Wide.size(); Index += 5) {
      Wide[Index] = Index % 2 != 0 ? u'\u263A' : u'\u0100';
    }
    for (size_t Slack : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "length " << Length << " slack " << Slack);
      std::u16string Plain = R.FormatWidth == 2 ? Wide : Text;
      for (UINTN N : {Plain.size() + 1, Plain.size() / 2 + 1}) {
        Run(TextPages.PlaceAtEnd(Plain, R.FormatWidth, Slack), {}, Shown(Plain), N);
      }
      std::u16string Narrow = Text + u"|", Widened = Shown(Wide) + u"|";
      for (UINTN N : {Narrow.size() + 1, Narrow.size() / 2 + 1}) {
        Run(Ascii.Data(), {Slot(TextPages.PlaceAtEnd(Text, 1, Slack))}, Narrow, N);
        Run(AsciiPrecise.Data(), {Length, Slot(TextPages.PlaceAtEnd(Text, 1, Slack, false))}, Narrow, N);
        Run(Unicode.Data(), {Slot(TextPages.PlaceAtEnd(Wide, 2, Slack))}, Widened, N);
        Run(UnicodePrecise.Data(), {Length, Slot(TextPages.PlaceAtEnd(Wide, 2, Slack, false))}, Widened, N);
      }
    }
  }
}

// A format of 1,000,001 characters and no terminator that ends right at the
// guard page: the length check stops at the limit and reports, and nothing
// is written. The format is plain text, starts with a conversion ("%%..."),
// or starts with a short run of text ("a\n..."): each takes another path
// through the check.
TEST_P(GuardPage, OverlongFormatEndsAtThePage) {
  const Routine &R = GetParam();
  const size_t Maximum = 1000000;
  size_t Bytes = (Maximum + 1) * R.FormatWidth;
  size_t PageSize = (size_t)sysconf(_SC_PAGESIZE);
  GuardedPages Pages((Bytes + 8 + PageSize - 1) / PageSize);
  ASSERT_TRUE(Pages.Ready());
  for (const char *Pattern : {"f", "%%", "a\n"}) {
    size_t PatternLength = std::strlen(Pattern);
    // The character at the limit ends Slack bytes before the guard page:
    // right at it, one byte before (an odd start for CHAR16) and a word
    // before.
    for (size_t Slack : {0u, 1u, 8u}) {
      SCOPED_TRACE(testing::Message() << "pattern \"" << Printable(Widen(Pattern)) << "\" slack " << Slack);
      RecordingDebugLib::Reset();
      uint8_t *Start = Pages.End() - Bytes - Slack;
      for (size_t Index = 0; Index <= Maximum; Index++) {
        uint16_t Character = (uint8_t)Pattern[Index % PatternLength];
        std::memcpy(Start + Index * R.FormatWidth, &Character, R.FormatWidth);
      }
      alignas(8) uint8_t Buffer[16];
      std::memset(Buffer, Sentinel, sizeof(Buffer));
      std::vector<UINT64> Slots(SlotCount, 0);
      EXPECT_EQ(R.Call(Buffer, sizeof(Buffer), Start, Slots.data()), 0u);
      EXPECT_EQ(RecordingDebugLib::Asserts().size(), Slack % 2 != 0 && R.FormatWidth == 2 ? 2u : 1u);
      for (uint8_t Byte : Buffer) {
        EXPECT_EQ(Byte, Sentinel);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BasePrintLib, GuardPage, testing::ValuesIn(AllRoutines()),
                         [](const testing::TestParamInfo<Routine> &Info) { return RoutineName(Info.param); });

} // namespace
