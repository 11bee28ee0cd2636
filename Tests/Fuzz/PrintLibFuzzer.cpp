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

// The buffer size in bytes, from the input's mode and size bytes: small,
// tiny, near the maximum N, or above it (up to MAX_UINTN).
UINTN ChooseBufferSize(uint8_t Mode, uint64_t SizeValue, const Routine &R) {
  switch ((Mode >> 2) & 3) {
  case 0:
    return SizeValue % 300;
  case 1:
    return SizeValue % 8;
  case 2:
    // Around the maximum N; only now and then, these buffers are large.
    if ((SizeValue & 0x3F0) == 0) {
      return (Maximum - 2 + SizeValue % 5) * R.OutWidth + ((SizeValue >> 8) & 1);
    }
    return SizeValue % 4096;
  default:
    return (SizeValue & 1) != 0 ? MAX_UINTN - (SizeValue >> 1) % 4 : (Maximum + 1 + SizeValue % 3) * R.OutWidth;
  }
}

// One call as the input describes it: the routine, the buffer, the format
// (at Format.data() + Start), its slots, and the targets of its pointers,
// each in an allocation of its own exact size.
struct Call {
  const Routine *R;
  bool OddBuffer;
  bool OddFormat;
  bool Overlong;
  UINTN BufferSize;
  std::vector<uint8_t> Record;
  std::vector<uint8_t> AsciiText;
  std::vector<uint8_t> WideText;
  std::vector<UINT64> Slots;
  std::vector<uint8_t> Format;
  size_t Start;

  const uint8_t *FormatStart() const {
    return Format.data() + Start;
  }
  // The character limit, and whether the routine must refuse the call.
  UINTN N() const {
    return BufferSize / R->OutWidth;
  }
  bool Refused() const {
    return N() == 0 || N() > Maximum || Overlong;
  }
};

// The pointer targets: a 16-byte record for %g and %t, and a text of up to
// 47 characters, in CHAR8 and in CHAR16. The CHAR16 text reads as
// TextLength characters from an even start, and also from an odd one: every
// odd byte before the end is non-zero, and the last three bytes are zero.
void ReadTargets(Input &In, Call &C) {
  C.Record = std::vector<uint8_t>(16);
  for (uint8_t &Byte : C.Record) {
    Byte = In.Byte();
  }
  size_t TextLength = In.Byte() % 48;
  C.AsciiText = std::vector<uint8_t>(TextLength + 1, 0);
  C.WideText = std::vector<uint8_t>(2 * TextLength + 3, 0);
  for (size_t Index = 0; Index < TextLength; Index++) {
    uint8_t Byte = In.Byte();
    C.AsciiText[Index] = Byte != 0 ? Byte : 'z';
    C.WideText[2 * Index] = Byte;
    C.WideText[2 * Index + 1] = Byte != 0 ? Byte : 'z';
  }
}

// The format in an allocation of its own, at an even or odd address (Start):
// the terminated copy of the input's Characters characters, or for an
// overlong format Maximum + 1 characters of them over and over (zero
// characters made 'f') and nothing after them.
std::vector<uint8_t> LayOutFormat(const std::vector<uint8_t> &Copy, size_t Characters, size_t Width, bool Overlong,
                                  size_t Start) {
  if (!Overlong) {
    std::vector<uint8_t> Format(Start + Copy.size(), 0);
    std::memcpy(Format.data() + Start, Copy.data(), Copy.size());
    return Format;
  }
  std::vector<uint8_t> Pattern;
  for (size_t Index = 0; Index < std::max<size_t>(Characters, 1); Index++) {
    uint32_t Character = Index < Characters ? CharacterAt(Copy.data(), Width, Index) : 0;
    Character = Character != 0 ? Character : 'f';
    Pattern.insert(Pattern.end(), (const uint8_t *)&Character, (const uint8_t *)&Character + Width);
  }
  size_t Bytes = (Maximum + 1) * Width;
  std::vector<uint8_t> Format(Start + Bytes);
  uint8_t *Into = Format.data() + Start;
  std::memcpy(Into, Pattern.data(), std::min(Pattern.size(), Bytes));
  for (size_t Done = Pattern.size(); Done < Bytes; Done *= 2) {
    std::memcpy(Into + Done, Into, std::min(Done, Bytes - Done)); // doubles the pattern's copies
  }
  return Format;
}

// Makes the slots of pointer conversions point into the call's own targets
// (or null), and keeps most widths and precisions small.
void PointSlots(Call &C, const std::vector<char> &Types) {
  for (size_t Index = 0; Index < Types.size(); Index++) {
    uint64_t Choice = C.Slots[Index];
    switch (Types[Index]) {
    case 'a':
      C.Slots[Index] = (Choice & 7) == 0 ? 0 : Slot(C.AsciiText.data() + (Choice >> 8) % C.AsciiText.size());
      break;
    case 's':
    case 'S':
      C.Slots[Index] = (Choice & 7) == 0 ? 0 : Slot(C.WideText.data() + ((Choice & 8) ? 1 : 0));
      break;
    case 'g':
    case 't':
      C.Slots[Index] = (Choice & 7) == 0 ? 0 : Slot(C.Record.data());
      break;
    case '#':
      // Widths and precisions stay mostly small, so output is not all
      // padding; half of the small ones keep random high 32 bits, which
      // must not count.
      if ((Choice & 0xF0) != 0) {
        C.Slots[Index] = (Choice >> 8) % 64 | ((Choice & 0x100) != 0 ? Choice & 0xFFFFFFFF00000000ull : 0);
      }
      break;
    default:
      break;
    }
  }
}

// Reads the call from the input: the routine, mode and size bytes, the
// pointer targets, the slots, and the rest as the format.
Call ReadCall(const uint8_t *Data, size_t Size) {
  Input In{Data, Size};
  const std::vector<Routine> &Routines = PrintTest::AllRoutines();
  Call C;
  C.R = &Routines[In.Byte() % Routines.size()];
  uint8_t Mode = In.Byte();
  uint64_t SizeValue = In.Bytes(3);
  C.OddBuffer = (Mode & 1) != 0;
  C.OddFormat = (Mode & 2) != 0;
  // Now and then a format of more than the limit, unterminated within it.
  // (An odd CHAR16 format is scanned a character at a time: those are rarer
  // still, they are slow under the fuzzer's instrumentation.)
  C.Overlong = (Mode & 0xF0) == 0xF0 && (SizeValue & 0xF00000) == 0xF00000;
  C.Overlong = C.Overlong && (!C.OddFormat || (SizeValue & 0xF000) == 0);
  C.BufferSize = ChooseBufferSize(Mode, SizeValue, *C.R);
  ReadTargets(In, C);
  C.Slots = std::vector<UINT64>(MaxSlots);
  for (UINT64 &Slot : C.Slots) {
    Slot = In.Bytes(8);
  }

  size_t Width = C.R->FormatWidth;
  size_t Characters = (In.Size - std::min(In.Position, In.Size)) / Width;
  std::vector<uint8_t> Copy((Characters + 1) * Width, 0);
  std::memcpy(Copy.data(), Data + In.Position, Characters * Width);
  std::vector<char> Types = SlotTypes(Copy, Width);
  C.Start = C.OddFormat ? 1 : 0;
  C.Format = LayOutFormat(Copy, Characters, Width, C.Overlong, C.Start);
  PointSlots(C, Types);
  return C;
}

// Makes the call into a fill-byte area; checks the misuse reports, the
// result, the terminator and that nothing outside the output was written.
// Returns the result; Buffer is where the output is.
UINTN CheckCall(const Call &C, const uint8_t *&Buffer) {
  const Routine &R = *C.R;
  UINTN N = C.N();
  // The buffer: real only as far as the routine may write. Reused across
  // inputs (fresh megabytes per input would cost more than the formatting);
  // a 32-byte guard follows the buffer.
  size_t Room = N == 0 || N > Maximum ? 64 : (size_t)C.BufferSize;
  size_t Offset = C.OddBuffer ? 1 : 0;
  static uint8_t AreaStore[1 + 2 * Maximum + 2 + 32];
  size_t AreaSize = Offset + Room + 32;
  std::memset(AreaStore, Fill, AreaSize);
  uint8_t *Into = AreaStore + Offset;
  Buffer = Into;

  RecordingDebugLib::Reset();
  UINTN Result = R.Call(Into, C.BufferSize, C.FormatStart(), C.Slots.data());

  size_t ExpectedReports = (R.OutWidth == 2 && C.OddBuffer ? 1 : 0) + (R.FormatWidth == 2 && C.OddFormat ? 1 : 0) +
                           (N > Maximum || C.Overlong ? 1 : 0);
  if (RecordingDebugLib::Asserts().size() != ExpectedReports) {
    Fail("unexpected misuse reports");
  }
  size_t Clean = 0; // bytes from here on must be untouched
  if (C.Refused()) {
    if (Result != 0) {
      Fail("refused call returned characters");
    }
  } else {
    if (Result >= N) {
      Fail("result not below N");
    }
    for (UINTN Index = 0; Index <= Result; Index++) {
      uint16_t Character = 0;
      std::memcpy(&Character, Into + Index * R.OutWidth, R.OutWidth);
      if ((Character == 0) != (Index == Result)) {
        Fail("terminator not at the result");
      }
    }
    Clean = (Result + 1) * R.OutWidth;
  }
  if (!Untouched(AreaStore, Offset) || !Untouched(AreaStore + Offset + Clean, AreaSize - Offset - Clean)) {
    Fail("byte written outside the output");
  }
  return Result;
}

// The same call with ample room: the cut output (Result characters at
// Buffer) is its prefix, and it is the model's text.
void CheckAgainstLargeCall(const Call &C, const uint8_t *Buffer, UINTN Result) {
  const Routine &R = *C.R;
  UINTN N = C.N();
  UINTN LargeN = std::min<UINTN>(std::max<UINTN>(4096, N + 1), Maximum);
  static uint8_t LargeStore[1 + 2 * Maximum];
  uint8_t *LargeBuffer = LargeStore + (C.OddBuffer ? 1 : 0);
  UINTN Full = R.Call(LargeBuffer, LargeN * R.OutWidth, C.FormatStart(), C.Slots.data());
  if (Full < Result || (Full > Result && Result != N - 1)) {
    Fail("cut output has the wrong length");
  }
  if (std::memcmp(LargeBuffer, Buffer, Result * R.OutWidth) != 0) {
    Fail("cut output is not a prefix of the full output");
  }
  std::optional<std::u16string> Model =
      FormatModel::Expected(C.FormatStart(), R.FormatWidth, C.Slots.data(), LargeN - 1);
  if (!Model) {
    return;
  }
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Call C = ReadCall(Data, Size);
  const uint8_t *Buffer = nullptr;
  UINTN Result = CheckCall(C, Buffer);
  if (!C.Refused()) {
    CheckAgainstLargeCall(C, Buffer, Result);
  }
  return 0;
}
