// Measuring texts for the print engine: where a text ends, or where a run of
// plain format text ends, found 16 bytes at a time. The engine calls only
// CharacterAt, BoundedLength, PlainRunLength and FormatLongerThan; how they
// read is explained here and nowhere else.
//
// A text's characters are 1 or 2 bytes wide; Shift is 0 or 1 (the width is
// 1 << Shift). CHAR16 texts at an odd address are read character by
// character, every other text in aligned blocks of 16 bytes.
//
// Why the block reads are safe: a block is 16-byte aligned, so it never
// straddles a page (nor any coarser protection unit) and lies wholly in the
// page of any byte it holds. The first block read is the one that holds the
// text's first character; each later one is read only if no block before it
// held the end, and only if it starts before the bound. It therefore starts at
// a character of the text at or before the one that ends the scan (or the one
// at the bound), a character the text owns, so reading it cannot fault, in
// firmware or on the host. The bytes of a block before the text's start or
// after its end are outside the text: their flags are cleared (before the
// start) or lie above the lowest flag (after the end), so they never change
// the result. No block wholly past the bound and the end is read.
//
// Those few bytes outside the text are what AddressSanitizer would report, so
// the block scan is not instrumented, and the one block that the format check
// reads inline is read by an instruction of its own (LoadBlock).
//
// Tests/Kit/BasePrintLib/GuardPageTest.cpp lays texts and formats out right
// before an inaccessible page, at every start address modulo 16, to hold the
// scan to this argument.
#pragma once
#include <Base.h>

namespace TextScan {

// Character Index of a text of width 1 << Shift, at any address.
__attribute__((always_inline)) inline UINT32 CharacterAt(const UINT8 *Text, UINTN Index, UINTN Shift) {
  if (Shift == 0) {
    return Text[Index];
  }
  UINT16 Value;
  __builtin_memcpy(&Value, Text + Index * sizeof(CHAR16), sizeof(Value));
  return Value;
}

// Whether Character ends a run of plain format text: the terminator, '%', or
// a line end (which the engine translates). All four are at most '%': letters
// and digits take one comparison.
__attribute__((always_inline)) inline BOOLEAN EndsPlainText(UINT32 Character) {
  constexpr UINT64 Ends = (1ull << 0) | (1ull << '\n') | (1ull << '\r') | (1ull << '%');
  return Character <= '%' && ((Ends >> Character) & 1) != 0;
}

// What ends a scan: the terminator alone, or any character that ends a run
// of plain text.
enum class Stop { Terminator, PlainText };

template <Stop S> __attribute__((always_inline)) inline BOOLEAN Ends(UINT32 Character) {
  return S == Stop::Terminator ? Character == 0 : EndsPlainText(Character);
}

typedef char ByteFlags __attribute__((vector_size(16)));
typedef UINT8 Bytes __attribute__((vector_size(16)));
typedef UINT16 Chars16 __attribute__((vector_size(16)));

// The characters of an aligned block of 16 bytes that end the scan, or, when
// not Exact, that may end it: a plain-text scan then looks for every
// character up to '%' (one comparison, not four), and checks only a block
// that holds one exactly.
template <class Lanes, Stop S, bool Exact> __attribute__((always_inline)) inline Lanes Ending(const UINT8 *Block) {
  Lanes Value;
  __builtin_memcpy(&Value, __builtin_assume_aligned(Block, 16), sizeof(Value));
  if constexpr (S == Stop::PlainText && !Exact) {
    return (Lanes)(__builtin_elementwise_min(Value, (Lanes){} + '%') == Value);
  } else if constexpr (S == Stop::PlainText) {
    return (Lanes)(Value == 0) | (Lanes)(Value == '%') | (Lanes)(Value == '\n') | (Lanes)(Value == '\r');
  } else {
    return (Lanes)(Value == 0);
  }
}

// One bit per byte of the aligned block at Block, set on both bytes of each
// CHAR16 (or on each CHAR8) that ends the scan (or may, when not Exact).
template <UINTN Shift, Stop S, bool Exact = true>
__attribute__((always_inline)) inline UINT32 EndingBytes(const UINT8 *Block) {
  if constexpr (Shift == 0) {
    return (UINT32)__builtin_ia32_pmovmskb128((ByteFlags)Ending<Bytes, S, Exact>(Block));
  } else {
    return (UINT32)__builtin_ia32_pmovmskb128((ByteFlags)Ending<Chars16, S, Exact>(Block));
  }
}

// The characters before the first one that ends the scan, at most Bound
// (at least 1) of them, for a text whose characters are aligned to their
// width.
template <UINTN Shift, Stop S>
__attribute__((no_sanitize("address"))) UINTN EFIAPI ScanBlocks(const UINT8 *Text, UINTN Bound) {
  constexpr UINTN Block = 16;
  UINTN Skip = (UINTN)Text & (Block - 1);
  const UINT8 *First = Text - Skip;
  UINTN End = Skip + (Bound << Shift); // the bound, in bytes from First
  UINT32 Found = EndingBytes<Shift, S, false>(First) & (~0u << Skip);
  UINTN Offset = 0;
  for (;;) {
    if (Found == 0) {
      // Written as a loop that tests at its end: one branch taken per block.
      do {
        Offset += Block;
        if (Offset >= End) {
          return Bound;
        }
        Found = EndingBytes<Shift, S, false>(First + Offset);
      } while (Found == 0);
    }
    if constexpr (S == Stop::PlainText) {
      // Of the characters that may end the scan, those that do.
      Found &= EndingBytes<Shift, S>(First + Offset);
    }
    if (Found != 0) {
      break;
    }
  }
  UINTN Length = (Offset + (UINTN)__builtin_ctz(Found) - Skip) >> Shift;
  return Length < Bound ? Length : Bound;
}

// A CHAR16 text at an odd address: each character is read only after the one
// before it proved not to end the scan.
template <Stop S> UINTN EFIAPI ScanCharacters(const UINT8 *Text, UINTN Bound) {
  UINTN Length = 0;
  while (Length < Bound && !Ends<S>(CharacterAt(Text, Length, 1))) {
    Length++;
  }
  return Length;
}

template <Stop S> __attribute__((always_inline)) inline UINTN ScanLength(const UINT8 *Text, UINTN Bound, UINTN Shift) {
  if (Bound == 0) {
    return 0;
  }
  if (Shift == 0) {
    return ScanBlocks<0, S>(Text, Bound);
  }
  if (((UINTN)Text & 1) == 0) {
    return ScanBlocks<1, S>(Text, Bound);
  }
  return ScanCharacters<S>(Text, Bound);
}

// The length of a null-terminated text, at most Bound.
__attribute__((always_inline)) inline UINTN BoundedLength(const UINT8 *Text, UINTN Bound, UINTN Shift) {
  return ScanLength<Stop::Terminator>(Text, Bound, Shift);
}

// The length of the run of plain format text at Text, at most Bound.
__attribute__((always_inline)) inline UINTN PlainRunLength(const UINT8 *Text, UINTN Bound, UINTN Shift) {
  return ScanLength<Stop::PlainText>(Text, Bound, Shift);
}

// The aligned block of 16 bytes at Block, read by one instruction of its
// own: an inlined read would be checked by AddressSanitizer, which does not
// know the argument above (ScanBlocks is not instrumented for that reason).
__attribute__((always_inline)) inline Bytes LoadBlock(const UINT8 *Block) {
  Bytes Value;
  __asm__("movdqa %1, %0" : "=x"(Value) : "m"(*(const Bytes *)Block));
  return Value;
}

// Whether the aligned block that holds a format's first character also holds
// its terminator: the format then has fewer than 16 characters. FALSE for a
// CHAR16 format at an odd address, which is read character by character.
__attribute__((always_inline)) inline BOOLEAN EndsInFirstBlock(const UINT8 *Format, UINTN Shift) {
  UINTN Skip = (UINTN)Format & 15;
  if ((Skip & Shift) != 0) {
    return FALSE;
  }
  Bytes Value = LoadBlock(Format - Skip);
  Bytes Zero = Shift == 0 ? (Bytes)(Value == 0) : (Bytes)(Chars16)((Chars16)Value == 0);
  return ((UINT32)__builtin_ia32_pmovmskb128((ByteFlags)Zero) >> Skip) != 0;
}

// Whether a format has more than Limit characters. Reads nothing past the
// character at Limit. The scan finds the end of the format's first run of
// plain text on the way and leaves its length in FirstRun, so that the
// engine need not scan that run again: a format of plain text is scanned
// once. Out of line: one copy serves both output widths, and the short
// formats that most calls pass do not come here (FormatLongerThan).
__attribute__((noinline)) inline BOOLEAN EFIAPI MeasureFormat(const UINT8 *Format, UINTN Limit, UINTN Shift,
                                                              UINTN &FirstRun) {
  if (EndsPlainText(CharacterAt(Format, 0, Shift))) {
    // Most formats start with a conversion: no run, one scan.
    FirstRun = 0;
    return BoundedLength(Format, Limit + 1, Shift) > Limit;
  }
  UINTN Run = PlainRunLength(Format, Limit + 1, Shift);
  FirstRun = Run;
  if (Run >= Limit) {
    // Either Limit + 1 characters of plain text, or a character other than
    // the terminator at Limit.
    return Run > Limit || CharacterAt(Format, Run, Shift) != 0;
  }
  if (CharacterAt(Format, Run, Shift) == 0) {
    return FALSE;
  }
  UINTN Rest = Limit - Run - 1; // characters allowed after the one at Run
  return BoundedLength(Format + ((Run + 1) << Shift), Rest + 1, Shift) > Rest;
}

// Whether a format has more than Limit characters, as MeasureFormat tells;
// a short format is not scanned at all (FirstRun 0: the engine finds its
// first run as it finds every other).
__attribute__((always_inline)) inline BOOLEAN FormatLongerThan(const UINT8 *Format, UINTN Limit, UINTN Shift,
                                                               UINTN &FirstRun) {
  if (Limit >= 16 && EndsInFirstBlock(Format, Shift)) {
    FirstRun = 0;
    return FALSE;
  }
  return MeasureFormat(Format, Limit, Shift, FirstRun);
}

} // namespace TextScan
