// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzz target for the twelve print routines (the print tests' table of them):
// arbitrary formats of both widths, argument slots (widths and precisions
// from '*' with high bits set now and then) and buffer sizes (odd, 0, 1, near
// the limits, odd addresses), and now and then a format longer than the limit
// with no terminator within it. Checked on every input:
//   - nothing is written outside the first N characters of the buffer (nor the
//     last byte of an odd CHAR16 buffer), nor after the terminator;
//   - with 1 <= N <= 1,000,000 the result is below N, the terminator sits at
//     the result and no character before it is zero; otherwise result 0 and
//     nothing written;
//   - the output is a prefix of the same call's output into a large buffer;
//   - that large output is exactly the text an independent, plain model of
//     the format syntax computes (below), for every format without %r;
//   - the misuse reports are exactly the alignment, size and format-length
//     ones expected.
// Pointer conversions (%a %s %S %g %t) get pointers into buffers owned by the
// input (or null): a small scanner finds which slot feeds which conversion.
#include <Library/PrintLib.h>
#include "PrintRoutines.h"
#include "RecordingDebugLib.h"
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using PrintTest::Routine;

namespace {

UINT64 Slot(const void *Pointer) {
  return (UINT64)(uintptr_t)Pointer;
}

constexpr size_t MaxSlots = PrintTest::SlotCount;
constexpr UINTN Maximum = 1000000;
constexpr uint8_t Fill = 0xA5;

struct Input {
  const uint8_t *Data;
  size_t Size;
  size_t Position = 0;
  uint8_t Byte() {
    return Position < Size ? Data[Position++] : 0;
  }
  uint64_t Bytes(size_t Count) {
    uint64_t Value = 0;
    for (size_t Index = 0; Index < Count; Index++) {
      Value |= (uint64_t)Byte() << (8 * Index);
    }
    return Value;
  }
};

uint32_t CharacterAt(const uint8_t *Text, size_t Width, size_t Index) {
  uint16_t Character = 0;
  std::memcpy(&Character, Text + Index * Width, Width);
  return Character;
}

bool IsFlag(uint32_t C) {
  return C == '-' || C == '+' || C == ' ' || C == '0' || C == ',' || C == 'l' || C == 'L' || C == '.' || C == '*' ||
         (C >= '0' && C <= '9');
}

bool TakesSlot(uint32_t C) {
  return C == 'c' || C == 'd' || C == 'u' || C == 'x' || C == 'X' || C == 'p' || C == 'a' || C == 's' || C == 'S' ||
         C == 'g' || C == 't' || C == 'r';
}

// Walks the format as the conversion syntax reads it (flags, width and
// precision in any order); records the type of the conversion fed by each
// slot ('#' for a width or precision). A format that needs more than MaxSlots
// slots is cut before that conversion.
std::vector<char> SlotTypes(std::vector<uint8_t> &Format, size_t Width) {
  std::vector<char> Types;
  size_t Index = 0;
  auto At = [&](size_t I) { return CharacterAt(Format.data(), Width, I); };
  while (At(Index) != 0) {
    if (At(Index++) != '%') {
      continue;
    }
    size_t Start = Index - 1;
    size_t Needed = 0;
    uint32_t C;
    for (; IsFlag(C = At(Index)); Index++) {
      Needed += C == '*';
    }
    bool Takes = TakesSlot(C);
    if (Types.size() + Needed + (Takes ? 1 : 0) > MaxSlots) {
      std::memset(Format.data() + Start * Width, 0, Width);
      break;
    }
    Types.insert(Types.end(), Needed, '#');
    if (Takes) {
      Types.push_back((char)C);
    }
    if (C == 0) {
      break;
    }
    Index++;
  }
  return Types;
}

// The model: the format syntax written plainly and on its own, as the table
// tests describe it. It appends at most Limit characters.
class Model {
public:
  explicit Model(size_t Limit) : Limit(Limit) {}
  std::u16string Text;

  void Put(uint32_t Character) {
    if (Text.size() < Limit) {
      Text.push_back((char16_t)Character);
    }
  }
  void Repeat(uint32_t Character, uint64_t Times) {
    Times = std::min<uint64_t>(Times, Limit - Text.size());
    Text.append((size_t)Times, (char16_t)Character);
  }
  void Append(const std::u16string &More) {
    for (char16_t Character : More) {
      Put(Character);
    }
  }

private:
  size_t Limit;
};

std::u16string Widen(const char *Text) {
  std::u16string Wide;
  for (; *Text != 0; Text++) {
    Wide.push_back((unsigned char)*Text);
  }
  return Wide;
}

// The expected output of Format with the given slots, or nothing for a
// format the model does not compute (one with %r).
std::optional<std::u16string> Expected(const uint8_t *Format, size_t Width, const UINT64 *Slots, size_t Limit) {
  Model Out(Limit);
  size_t Index = 0;
  size_t Next = 0;
  auto At = [&](size_t I) { return CharacterAt(Format, Width, I); };
  for (uint32_t C; (C = At(Index)) != 0;) {
    Index++;
    if (C != '%' && C != '\n' && C != '\r') {
      Out.Put(C);
      continue;
    }
    bool Left = false, Plus = false, Space = false, Zero = false, Comma = false, Long = false, Dot = false;
    uint64_t FieldWidth = 0, Precision = 1;
    if (C == '%') {
      for (;; Index++) {
        C = At(Index);
        uint64_t &Number = Dot ? Precision : FieldWidth;
        if (C == '-') {
          Left = true;
        } else if (C == '+') {
          Plus = true;
        } else if (C == ' ') {
          Space = true;
        } else if (C == ',') {
          Comma = true;
        } else if (C == 'l' || C == 'L') {
          Long = true;
        } else if (C == '.') {
          Dot = true;
        } else if (C == '*') {
          Number = (uint32_t)Slots[Next++];
        } else if (C >= '0' && C <= '9') {
          Zero |= C == '0' && !Dot;
          uint64_t Value = 0;
          for (; (C = At(Index)) >= '0' && C <= '9'; Index++) {
            if (Value < 0x10000000) {
              Value = Value * 10 + (C - '0');
            }
          }
          Number = Value;
          Index--;
        } else {
          break;
        }
      }
      if (C != 0) {
        Index++;
      } else {
        Precision = 0;
      }
    }
    // A text: cut to the precision, at least Precision long with spaces
    // before it, then padded to the width.
    auto PutText = [&](std::u16string Body, uint64_t Minimum) {
      if (Dot && Body.size() > Precision) {
        Body.resize((size_t)Precision);
      }
      uint64_t Extent = std::max<uint64_t>(Minimum, Body.size());
      uint64_t Pad = FieldWidth > Extent ? FieldWidth - Extent : 0;
      Out.Repeat(' ', (Left ? 0 : Pad) + Extent - Body.size());
      Out.Append(Body);
      Out.Repeat(' ', Left ? Pad : 0);
    };
    if (C == 'd' || C == 'u' || C == 'x' || C == 'X' || C == 'p') {
      uint64_t Slot = Slots[Next++];
      if (C == 'p') {
        Plus = Space = false;
        Long = true;
      }
      if (C == 'u') {
        Plus = false; // no sign on an unsigned value; a blank still
      }
      uint64_t Value = Long ? Slot : (uint32_t)Slot;
      char Prefix = Plus ? '+' : Space ? ' ' : 0;
      if (C == 'd' && (Long ? (int64_t)Slot : (int32_t)(uint32_t)Slot) < 0) {
        Prefix = '-';
        Value = 0 - (Long ? Slot : (uint64_t)(int64_t)(int32_t)(uint32_t)Slot);
      }
      bool Decimal = C == 'd' || C == 'u';
      bool Grouped = Decimal && Comma;
      if (Grouped) {
        Precision = 1;
      }
      char Digits[32] = "";
      if (Value != 0 || Precision != 0) {
        std::snprintf(Digits, sizeof(Digits), Decimal ? "%llu" : "%llX", (unsigned long long)Value);
      }
      std::string Body = Digits;
      if (Grouped) {
        for (size_t At = Body.size(); At > 3; At -= 3) {
          Body.insert(At - 3, ",");
        }
      }
      uint64_t Count = Body.size() + (Prefix != 0);
      uint64_t Minimum = Precision + (Prefix != 0);
      if ((Zero || C == 'X' || C == 'p') && !Left && !Dot && !Grouped) {
        Minimum = FieldWidth;
      }
      uint64_t Extent = std::max(Minimum, Count);
      uint64_t Pad = FieldWidth > Extent ? FieldWidth - Extent : 0;
      Out.Repeat(' ', Left ? 0 : Pad);
      if (Prefix != 0) {
        Out.Put(Prefix);
      }
      Out.Repeat('0', Extent - Count);
      Out.Append(Widen(Body.c_str()));
      Out.Repeat(' ', Left ? Pad : 0);
    } else if (C == 'a' || C == 's' || C == 'S') {
      const uint8_t *Text = (const uint8_t *)(uintptr_t)Slots[Next++];
      std::u16string Body;
      if (Text == nullptr) {
        Body = u"<null string>";
      } else {
        size_t TextWidth = C == 'a' ? 1 : 2;
        for (size_t At = 0; (!Dot || At < Precision) && CharacterAt(Text, TextWidth, At) != 0; At++) {
          Body.push_back((char16_t)CharacterAt(Text, TextWidth, At));
        }
      }
      PutText(Body, Dot ? Precision : 0);
    } else if (C == 'g' || C == 't') {
      const uint8_t *Record = (const uint8_t *)(uintptr_t)Slots[Next++];
      char Text[64];
      if (Record == nullptr) {
        std::snprintf(Text, sizeof(Text), "%s", C == 'g' ? "<null guid>" : "<null time>");
      } else if (C == 'g') {
        EFI_GUID Guid;
        std::memcpy(&Guid, Record, sizeof(Guid));
        std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                      Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                      Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
      } else {
        EFI_TIME Time;
        std::memcpy(&Time, Record, sizeof(Time));
        std::snprintf(Text, sizeof(Text), "%02u/%02u/%04u  %02u:%02u", Time.Month, Time.Day, Time.Year, Time.Hour,
                      Time.Minute);
      }
      PutText(Widen(Text), Precision);
    } else if (C == 'r') {
      return std::nullopt;
    } else if (C == '\n' || C == '\r') {
      uint32_t After = At(Index);
      bool Pair = (C == '\n' && After == '\r') || (C == '\r' && After == '\n');
      Index += Pair ? 1 : 0;
      PutText(C == '\r' && !Pair ? u"\r" : u"\r\n", Precision);
    } else if (C == 'c') {
      uint16_t Character = (uint16_t)Slots[Next++];
      PutText(Character != 0 ? std::u16string(1, (char16_t)Character) : u"", Precision);
    } else {
      // '%', an unknown type or the end of the format inside a conversion.
      PutText(C != 0 ? std::u16string(1, (char16_t)C) : u"", Precision);
    }
    if (C == 0) {
      break;
    }
  }
  return Out.Text;
}

// Whether Length bytes at Start all still hold the fill byte (chunked memcmp:
// the buffers near the maximum are megabytes long).
bool Untouched(const uint8_t *Start, size_t Length) {
  static uint8_t Pattern[4096];
  if (Pattern[0] != Fill) {
    std::memset(Pattern, Fill, sizeof(Pattern));
  }
  for (size_t Done = 0; Done < Length; Done += sizeof(Pattern)) {
    size_t Chunk = std::min(sizeof(Pattern), Length - Done);
    if (std::memcmp(Start + Done, Pattern, Chunk) != 0) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "invariant broken: %s\n", What);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input In{Data, Size};
  const std::vector<Routine> &Routines = PrintTest::AllRoutines();
  const Routine &R = Routines[In.Byte() % Routines.size()];
  uint8_t Mode = In.Byte();
  uint64_t SizeValue = In.Bytes(3);
  bool OddBuffer = (Mode & 1) != 0;
  bool OddFormat = (Mode & 2) != 0;
  // Now and then a format of more than the limit, unterminated within it.
  // (An odd CHAR16 format is scanned a character at a time: those are rarer
  // still, they are slow under the fuzzer's instrumentation.)
  bool Overlong = (Mode & 0xF0) == 0xF0 && (SizeValue & 0xF00000) == 0xF00000;
  Overlong = Overlong && (!OddFormat || (SizeValue & 0xF000) == 0);

  UINTN BufferSize;
  switch ((Mode >> 2) & 3) {
  case 0:
    BufferSize = SizeValue % 300;
    break;
  case 1:
    BufferSize = SizeValue % 8;
    break;
  case 2:
    // Around the maximum N; only now and then, these buffers are large.
    if ((SizeValue & 0x3F0) == 0) {
      BufferSize = (Maximum - 2 + SizeValue % 5) * R.OutWidth + ((SizeValue >> 8) & 1);
    } else {
      BufferSize = SizeValue % 4096;
    }
    break;
  default:
    BufferSize = (SizeValue & 1) != 0 ? MAX_UINTN - (SizeValue >> 1) % 4 : (Maximum + 1 + SizeValue % 3) * R.OutWidth;
    break;
  }

  // Pointer targets, each in an allocation of its own exact size.
  std::vector<uint8_t> Record(16);
  for (uint8_t &Byte : Record) {
    Byte = In.Byte();
  }
  size_t TextLength = In.Byte() % 48;
  std::vector<uint8_t> AsciiText(TextLength + 1, 0);
  // CHAR16 text of TextLength characters read from an even start, and also
  // from an odd one: every odd byte before the end is non-zero, and the last
  // three bytes are zero.
  std::vector<uint8_t> WideText(2 * TextLength + 3, 0);
  for (size_t Index = 0; Index < TextLength; Index++) {
    uint8_t Byte = In.Byte();
    AsciiText[Index] = Byte != 0 ? Byte : 'z';
    WideText[2 * Index] = Byte;
    WideText[2 * Index + 1] = Byte != 0 ? Byte : 'z';
  }

  UINT64 Slots[MaxSlots];
  for (UINT64 &Slot : Slots) {
    Slot = In.Bytes(8);
  }

  size_t FormatCharacters = (In.Size - std::min(In.Position, In.Size)) / R.FormatWidth;
  std::vector<uint8_t> FormatCopy((FormatCharacters + 1) * R.FormatWidth, 0);
  std::memcpy(FormatCopy.data(), Data + In.Position, FormatCharacters * R.FormatWidth);
  std::vector<char> Types = SlotTypes(FormatCopy, R.FormatWidth);
  // The format in an allocation of its own, at an even or odd address.
  std::vector<uint8_t> Format;
  size_t Start = OddFormat ? 1 : 0;
  if (Overlong) {
    // Maximum + 1 characters of the input's format over and over (zero
    // characters made 'f'), and nothing after them.
    std::vector<uint8_t> Pattern;
    for (size_t Index = 0; Index < std::max<size_t>(FormatCharacters, 1); Index++) {
      uint32_t Character = Index < FormatCharacters ? CharacterAt(FormatCopy.data(), R.FormatWidth, Index) : 0;
      Character = Character != 0 ? Character : 'f';
      Pattern.insert(Pattern.end(), (const uint8_t *)&Character, (const uint8_t *)&Character + R.FormatWidth);
    }
    size_t Bytes = (Maximum + 1) * R.FormatWidth;
    Format.resize(Start + Bytes);
    uint8_t *Into = Format.data() + Start;
    std::memcpy(Into, Pattern.data(), std::min(Pattern.size(), Bytes));
    for (size_t Done = Pattern.size(); Done < Bytes; Done *= 2) {
      std::memcpy(Into + Done, Into, std::min(Done, Bytes - Done)); // doubles the pattern's copies
    }
  } else {
    Format.assign(Start + FormatCopy.size(), 0);
    std::memcpy(Format.data() + Start, FormatCopy.data(), FormatCopy.size());
  }
  const uint8_t *FormatStart = Format.data() + Start;

  for (size_t Index = 0; Index < Types.size(); Index++) {
    uint64_t Choice = Slots[Index];
    switch (Types[Index]) {
    case 'a':
      Slots[Index] = (Choice & 7) == 0 ? 0 : Slot(AsciiText.data() + (Choice >> 8) % AsciiText.size());
      break;
    case 's':
    case 'S':
      Slots[Index] = (Choice & 7) == 0 ? 0 : Slot(WideText.data() + ((Choice & 8) ? 1 : 0));
      break;
    case 'g':
    case 't':
      Slots[Index] = (Choice & 7) == 0 ? 0 : Slot(Record.data());
      break;
    case '#':
      // Widths and precisions stay mostly small, so output is not all
      // padding; half of the small ones keep random high 32 bits, which
      // must not count.
      if ((Choice & 0xF0) != 0) {
        Slots[Index] = (Choice >> 8) % 64 | ((Choice & 0x100) != 0 ? Choice & 0xFFFFFFFF00000000ull : 0);
      }
      break;
    default:
      break;
    }
  }

  // The buffer: real only as far as the routine may write.
  UINTN N = BufferSize / R.OutWidth;
  bool Refused = N == 0 || N > Maximum || Overlong;
  size_t Room = N == 0 || N > Maximum ? 64 : (size_t)BufferSize;
  size_t Offset = OddBuffer ? 1 : 0;
  // Reused across inputs (fresh megabytes per input would cost more than the
  // formatting); a 32-byte guard follows the buffer.
  static uint8_t AreaStore[1 + 2 * Maximum + 2 + 32];
  size_t AreaSize = Offset + Room + 32;
  std::memset(AreaStore, Fill, AreaSize);
  uint8_t *Buffer = AreaStore + Offset;

  RecordingDebugLib::Reset();
  UINTN Result = R.Call(Buffer, BufferSize, FormatStart, Slots);

  size_t ExpectedReports = (R.OutWidth == 2 && OddBuffer ? 1 : 0) + (R.FormatWidth == 2 && OddFormat ? 1 : 0) +
                           (N > Maximum || Overlong ? 1 : 0);
  if (RecordingDebugLib::Asserts().size() != ExpectedReports) {
    Fail("unexpected misuse reports");
  }

  size_t Clean = 0; // bytes from here on must be untouched
  if (Refused) {
    if (Result != 0) {
      Fail("refused call returned characters");
    }
  } else {
    if (Result >= N) {
      Fail("result not below N");
    }
    for (UINTN Index = 0; Index <= Result; Index++) {
      uint16_t Character = 0;
      std::memcpy(&Character, Buffer + Index * R.OutWidth, R.OutWidth);
      if ((Character == 0) != (Index == Result)) {
        Fail("terminator not at the result");
      }
    }
    Clean = (Result + 1) * R.OutWidth;
  }
  if (!Untouched(AreaStore, Offset) || !Untouched(AreaStore + Offset + Clean, AreaSize - Offset - Clean)) {
    Fail("byte written outside the output");
  }

  if (!Refused) {
    // The same call with ample room: the cut output is its prefix, and it is
    // the model's text.
    UINTN LargeN = std::min<UINTN>(std::max<UINTN>(4096, N + 1), Maximum);
    static uint8_t LargeStore[1 + 2 * Maximum];
    uint8_t *LargeBuffer = LargeStore + Offset;
    UINTN Full = R.Call(LargeBuffer, LargeN * R.OutWidth, FormatStart, Slots);
    if (Full < Result || (Full > Result && Result != N - 1)) {
      Fail("cut output has the wrong length");
    }
    if (std::memcmp(LargeBuffer, Buffer, Result * R.OutWidth) != 0) {
      Fail("cut output is not a prefix of the full output");
    }
    std::optional<std::u16string> Model = Expected(FormatStart, R.FormatWidth, Slots, (size_t)LargeN - 1);
    if (Model) {
      if (Model->size() != Full) {
        Fail("output length differs from the model's");
      }
      for (UINTN Index = 0; Index < Full; Index++) {
        uint16_t Character = 0;
        std::memcpy(&Character, LargeBuffer + Index * R.OutWidth, R.OutWidth);
        char16_t Want = (*Model)[Index];
        if (R.OutWidth == 1 && Want > 0xFF) {
          Want = '?';
        }
        if (Character != Want) {
          Fail("output differs from the model's");
        }
      }
    }
  }
  return 0;
}
