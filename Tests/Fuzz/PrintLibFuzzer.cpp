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
//     the format syntax computes (Tests/Support/FormatModel), for every
//     format without %r;
//   - the misuse reports are exactly the alignment, size and format-length
//     ones expected.
// Pointer conversions (%a %s %S %g %t) get pointers into buffers owned by the
// input (or null): a small scanner finds which slot feeds which conversion.
#include <Library/PrintLib.h>
#include "FormatModel.h"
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

using FormatModel::CharacterAt;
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
    std::optional<std::u16string> Model = FormatModel::Expected(FormatStart, R.FormatWidth, Slots, (size_t)LargeN - 1);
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
