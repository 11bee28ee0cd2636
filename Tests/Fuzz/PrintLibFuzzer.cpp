// Fuzz target for the twelve print routines: arbitrary formats of both
// widths, argument slots and buffer sizes (odd, 0, 1, near the limits, odd
// addresses). Checked on every input:
//   - nothing is written outside the first N characters of the buffer (nor the
//     last byte of an odd CHAR16 buffer), nor after the terminator;
//   - with 1 <= N <= 1,000,000 the result is below N, the terminator sits at
//     the result and no character before it is zero; otherwise result 0 and
//     nothing written;
//   - the output is a prefix of the same call's output into a large buffer;
//   - the misuse reports are exactly the alignment and size ones expected.
// Pointer conversions (%a %s %S %g %t) get pointers into buffers owned by the
// input (or null): a small scanner finds which slot feeds which conversion.
#include <Library/PrintLib.h>
#include "RecordingDebugLib.h"
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

UINT64 Slot(const void *Pointer) {
  return (UINT64)(uintptr_t)Pointer;
}

constexpr size_t MaxSlots = 16;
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

// Every routine, variadic ones with MaxSlots slots.
template <class O, class F, UINTN(EFIAPI *V)(O *, UINTN, const F *, VA_LIST)>
UINTN EFIAPI ThroughVaList(O *Buffer, UINTN BufferSize, const F *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Result = V(Buffer, BufferSize, Format, Marker);
  VA_END(Marker);
  return Result;
}

#define SLOTS(S) S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7], S[8], S[9], S[10], S[11], S[12], S[13], S[14], S[15]
#define ENTRIES(Prefix, Suffix, O, F)                                                                                  \
  {sizeof(O), sizeof(F),                                                                                               \
   [](void *B, UINTN S, const void *Fm, const UINT64 *A) {                                                             \
     return Prefix##SPrint##Suffix((O *)B, S, (const F *)Fm, SLOTS(A));                                                \
   }},                                                                                                                 \
      {sizeof(O), sizeof(F),                                                                                           \
       [](void *B, UINTN S, const void *Fm, const UINT64 *A) {                                                         \
         return ThroughVaList<O, F, Prefix##VSPrint##Suffix>((O *)B, S, (const F *)Fm, SLOTS(A));                      \
       }},                                                                                                             \
      {sizeof(O), sizeof(F), [](void *B, UINTN S, const void *Fm, const UINT64 *A) {                                   \
         return Prefix##BSPrint##Suffix((O *)B, S, (const F *)Fm, (BASE_LIST)A);                                       \
       }},

struct Entry {
  size_t OutWidth;
  size_t FormatWidth;
  UINTN (*Call)(void *, UINTN, const void *, const UINT64 *);
};
const Entry Entries[] = {ENTRIES(Unicode, , CHAR16, CHAR16) ENTRIES(Unicode, AsciiFormat, CHAR16, CHAR8)
                             ENTRIES(Ascii, , CHAR8, CHAR8) ENTRIES(Ascii, UnicodeFormat, CHAR8, CHAR16)};

uint32_t FormatAt(const std::vector<uint8_t> &Format, size_t Width, size_t Index) {
  uint16_t Character = 0;
  std::memcpy(&Character, Format.data() + Index * Width, Width);
  return Character;
}

// Walks the format as the conversion syntax reads it; records the type of
// the conversion fed by each slot ('#' for width and precision). A format
// that needs more than MaxSlots slots is cut before that conversion.
std::vector<char> SlotTypes(std::vector<uint8_t> &Format, size_t Width) {
  std::vector<char> Types;
  size_t Index = 0;
  auto At = [&](size_t I) { return FormatAt(Format, Width, I); };
  auto Cut = [&](size_t I) { std::memset(Format.data() + I * Width, 0, Width); };
  while (At(Index) != 0) {
    if (At(Index++) != '%') {
      continue;
    }
    size_t Start = Index - 1;
    size_t Needed = 0;
    uint32_t C;
    while ((C = At(Index)) == '-' || C == '+' || C == ' ' || C == '0' || C == ',' || C == 'l' || C == 'L') {
      Index++;
    }
    if (C == '*') {
      Needed++;
      C = At(++Index);
    } else {
      while (C >= '0' && C <= '9') {
        C = At(++Index);
      }
    }
    if (C == '.') {
      C = At(++Index);
      if (C == '*') {
        Needed++;
        C = At(++Index);
      } else {
        while (C >= '0' && C <= '9') {
          C = At(++Index);
        }
      }
    }
    while (C == 'l' || C == 'L') {
      C = At(++Index);
    }
    if (C == 0) {
      // The format ends inside the conversion: its '*' slots are still read.
      if (Types.size() + Needed > MaxSlots) {
        Cut(Start);
      } else {
        Types.insert(Types.end(), Needed, '#');
      }
      break;
    }
    Index++;
    bool Takes = C == 'c' || C == 'd' || C == 'u' || C == 'x' || C == 'X' || C == 'p' || C == 'a' || C == 's' ||
                 C == 'S' || C == 'g' || C == 't' || C == 'r';
    if (!Takes && C != '%') {
      Index--; // not a conversion: printed as text again
    }
    if (Types.size() + Needed + (Takes ? 1 : 0) > MaxSlots) {
      Cut(Start);
      break;
    }
    Types.insert(Types.end(), Needed, '#');
    if (Takes) {
      Types.push_back((char)C);
    }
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
  const Entry &R = Entries[In.Byte() % (sizeof(Entries) / sizeof(Entries[0]))];
  uint8_t Mode = In.Byte();
  uint64_t SizeValue = In.Bytes(3);
  bool OddBuffer = (Mode & 1) != 0;
  bool OddFormat = (Mode & 2) != 0;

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
  std::vector<uint8_t> Format((FormatCharacters + 1) * R.FormatWidth + 1, 0);
  uint8_t *FormatStart = Format.data() + (OddFormat ? 1 : 0);
  std::vector<uint8_t> FormatCopy(Format.size() - 1, 0);
  std::memcpy(FormatCopy.data(), Data + In.Position, FormatCharacters * R.FormatWidth);
  std::vector<char> Types = SlotTypes(FormatCopy, R.FormatWidth);
  std::memcpy(FormatStart, FormatCopy.data(), FormatCopy.size());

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
      // Widths and precisions stay mostly small, so output is not all padding.
      if ((Choice & 0xF0) != 0) {
        Slots[Index] = (Choice >> 8) % 64;
      }
      break;
    default:
      break;
    }
  }

  // The buffer: real only as far as the routine may write.
  UINTN N = BufferSize / R.OutWidth;
  bool Refused = N == 0 || N > Maximum;
  size_t Room = Refused ? 64 : (size_t)BufferSize;
  size_t Offset = OddBuffer ? 1 : 0;
  // Reused across inputs (fresh megabytes per input would cost more than the
  // formatting); a 32-byte guard follows the buffer.
  static uint8_t AreaStore[1 + 2 * Maximum + 2 + 32];
  size_t AreaSize = Offset + Room + 32;
  std::memset(AreaStore, Fill, AreaSize);
  uint8_t *Buffer = AreaStore + Offset;

  RecordingDebugLib::Reset();
  UINTN Result = R.Call(Buffer, BufferSize, FormatStart, Slots);

  size_t Expected =
      (R.OutWidth == 2 && OddBuffer ? 1 : 0) + (R.FormatWidth == 2 && OddFormat ? 1 : 0) + (N > Maximum ? 1 : 0);
  if (RecordingDebugLib::Asserts().size() != Expected) {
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
    // The same call with ample room: the cut output is its prefix.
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
  }
  return 0;
}
