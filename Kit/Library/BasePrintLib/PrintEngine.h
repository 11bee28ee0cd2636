// The formatting engine behind all twelve print routines. One template serves
// every combination of output width, format width and argument source; the
// public routines only check their parameters and pick an instance.
//
// Buffers and texts are reached byte-wise (see TextAt and Sink::StoreAt) so a
// CHAR16 buffer, format or string at an odd address is read and written
// correctly instead of through a misaligned pointer. Scans for the end of a
// text or of a run of plain format text read aligned 64-bit words instead
// (see ScanWords), except for CHAR16 texts at odd addresses.
//
// Choices the format syntax leaves open, as this engine makes them:
//   - A format that ends right after '%' or its flags ends the output there.
//   - An unknown type character drops the '%' and its flags; the character
//     itself is then printed as ordinary text ("%q" prints "q").
//   - %g of a null pointer prints "<null guid>", %t of a null pointer
//     "<null time>", like "<null string>" for the string conversions.
//   - %c of a zero character, and any character written to CHAR8 output,
//     keep the result equal to the text's length: a zero character is not
//     written (it would end the text early) and a character above 0xFF
//     prints as '?' in CHAR8 output.
//   - Precision on integers adds leading zeros; ',' groups the significant
//     digits only; '0' pads with zeros after the sign unless '-' is given.
//   - Width and precision from '*' are the low 32 bits of their slot.
#pragma once
#include <Base.h>
#include "PrintTables.h"

namespace PrintEngine {

// Character I of a null-terminated text of character type C, at any address.
template <class C> inline UINT32 TextAt(const UINT8 *Text, UINTN Index);
template <> inline UINT32 TextAt<CHAR8>(const UINT8 *Text, UINTN Index) {
  return Text[Index];
}
template <> inline UINT32 TextAt<CHAR16>(const UINT8 *Text, UINTN Index) {
  UINT16 Value;
  __builtin_memcpy(&Value, Text + Index * sizeof(CHAR16), sizeof(Value));
  return Value;
}

// The characters of Text (of type C) before the first one for which Ends
// holds, at most Bound of them. Each character is read only after the one
// before it proved not to end the run, so a scan whose Ends holds for the
// terminator never reads past the text: the cost is one test and branch per
// character, and the bound is checked once per block of them.
template <class C, class EndPredicate>
inline UINTN EFIAPI RunLength(const UINT8 *Text, UINTN Bound, EndPredicate Ends) {
  constexpr UINTN Block = 16;
  UINTN Length = 0;
  for (; Bound - Length >= Block; Length += Block) {
#pragma clang loop unroll(full)
    for (UINTN Index = 0; Index < Block; Index++) {
      if (Ends(TextAt<C>(Text, Length + Index))) {
        return Length + Index;
      }
    }
  }
  for (; Length < Bound; Length++) {
    if (Ends(TextAt<C>(Text, Length))) {
      break;
    }
  }
  return Length;
}

// What ends a scan: the terminator alone, or any character that ends a run
// of plain format text (see EndsPlainText).
enum class Stop { Terminator, PlainText };

// Whether Character ends a run of ordinary format text: the terminator, '%',
// or a line end (which the engine translates). All four are at most '%':
// letters and digits take one comparison and a branch not taken, the rest is
// out of line.
inline BOOLEAN EndsPlainText(UINT32 Character) {
  constexpr UINT64 Ends = (1ull << 0) | (1ull << '\n') | (1ull << '\r') | (1ull << '%');
  if (__builtin_expect(Character <= '%', 0)) {
    return ((Ends >> Character) & 1) != 0;
  }
  return FALSE;
}

template <Stop S> inline BOOLEAN EndsScan(UINT32 Character) {
  if constexpr (S == Stop::Terminator) {
    return Character == 0;
  } else {
    return EndsPlainText(Character);
  }
}

// Lanes of a 64-bit word: eight CHAR8 or four CHAR16 characters, the first
// one in the low bits (x86-64 is little-endian).
template <class C> constexpr UINT64 EachLane(UINT64 Value) {
  return Value * (sizeof(C) == 1 ? 0x0101010101010101ull : 0x0001000100010001ull);
}

// The top bit of every lane of Word that holds a value below Bound (at most
// 0x80 or 0x8000). A borrow runs only upwards, out of a lane that is below
// Bound, so lanes above the first such lane may be flagged wrongly, but the
// lowest flag is always right: it marks the first lane below Bound, and there
// is none if no lane is flagged.
template <class C> inline UINT64 LanesBelow(UINT64 Word, UINT32 Bound) {
  return (Word - EachLane<C>(Bound)) & ~Word & EachLane<C>(sizeof(C) == 1 ? 0x80 : 0x8000);
}

// The lowest flag marks the first lane of Word that ends the scan (again,
// flags above it mean nothing).
template <class C, Stop S> inline UINT64 EndingLanes(UINT64 Word) {
  UINT64 Zero = LanesBelow<C>(Word, 1);
  if constexpr (S == Stop::Terminator) {
    return Zero;
  } else {
    // Plain text: most words hold no character at or below '%' at all (one
    // test); the rest are matched against the four characters exactly.
    UINT64 Low = LanesBelow<C>(Word, '%' + 1);
    if (__builtin_expect(Low == 0, 1)) {
      return 0;
    }
    return Zero | LanesBelow<C>(Word ^ EachLane<C>('\n'), 1) | LanesBelow<C>(Word ^ EachLane<C>('\r'), 1) |
           LanesBelow<C>(Word ^ EachLane<C>('%'), 1);
  }
}

// An 8-byte load that may alias any object.
typedef UINT64 __attribute__((may_alias)) AnyWord;

// Reads the aligned 64-bit words from Words (8-byte aligned) on, as long as
// the word starts below Words + Bytes, and returns the offset in bytes of the
// last byte of the first lane that ends the scan, or an offset of at least
// Bytes when no word read holds one.
//
// Why this read is safe: the caller calls it only for a text that has its
// terminator at or after Words, so every word read starts at or before that
// terminator. A word is 8-byte aligned, so it never straddles a page (nor any
// coarser protection unit): it lies in the page of a byte that the text owns,
// and reading it cannot fault, in firmware or on the host. The word that holds
// the terminator (or the character at Words + Bytes, the caller's bound) may
// hold up to 7 bytes after it, outside the text; their values only ever set
// flags above the lane that ends the scan, so they never change the result.
// No word wholly past both the bound and the terminator is read.
//
// Those few bytes past the end of a text are what AddressSanitizer would
// report, so this function, and only this one, is not instrumented. The load
// goes through AnyWord at an aligned address, which the undefined-behaviour
// sanitizer accepts.
template <class C, Stop S>
__attribute__((no_sanitize("address"))) inline UINTN EFIAPI ScanWords(const UINT8 *Words, UINTN Bytes) {
  constexpr UINTN Step = sizeof(UINT64);
  constexpr UINTN Unroll = 4;
  UINTN Offset = 0;
  // Four words per bound check; each word is still read only after the one
  // before it proved to hold no end.
  for (; Offset < Bytes && Bytes - Offset > (Unroll - 1) * Step; Offset += Unroll * Step) {
#pragma clang loop unroll(full)
    for (UINTN Index = 0; Index < Unroll; Index++) {
      UINT64 Found = EndingLanes<C, S>(*(const AnyWord *)(Words + Offset + Index * Step));
      if (Found != 0) {
        return Offset + Index * Step + (UINTN)__builtin_ctzll(Found) / 8;
      }
    }
  }
  for (; Offset < Bytes; Offset += Step) {
    UINT64 Found = EndingLanes<C, S>(*(const AnyWord *)(Words + Offset));
    if (Found != 0) {
      return Offset + (UINTN)__builtin_ctzll(Found) / 8;
    }
  }
  return Offset;
}

// The characters of a text of type C before the first one that ends the scan
// S, at most Bound of them: character by character up to the next 8-byte
// boundary (past the start: short texts, the common case, end there before
// any word is set up), then a word at a time. A CHAR16 text at an odd
// address goes character by character all the way.
template <class C, Stop S> inline UINTN EFIAPI ScanLength(const UINT8 *Text, UINTN Bound) {
  constexpr UINTN Size = sizeof(C);
  UINTN Head = (sizeof(UINT64) - ((UINTN)Text & (sizeof(UINT64) - 1))) / Size;
  if (((UINTN)Text & (Size - 1)) != 0 || Head >= Bound) {
    return RunLength<C>(Text, Bound, [](UINT32 Character) { return EndsScan<S>(Character); });
  }
  for (UINTN Length = 0; Length < Head; Length++) {
    if (EndsScan<S>(TextAt<C>(Text, Length))) {
      return Length;
    }
  }
  // Bound is at least one character past the head: the word scan may start.
  UINTN Rest = Bound - Head;
  UINTN Bytes = Rest <= MAX_UINTN / Size ? Rest * Size : MAX_UINTN;
  UINTN Found = ScanWords<C, S>(Text + Head * Size, Bytes) / Size;
  return Head + (Found < Rest ? Found : Rest);
}

// The length of a null-terminated text, at most Bound.
template <class C> inline UINTN BoundedLength(const UINT8 *Text, UINTN Bound) {
  return ScanLength<C, Stop::Terminator>(Text, Bound);
}

// Whether a format of character type C has more than Limit characters. Reads
// no word past the one that holds the character at Limit. The scan finds the
// end of the format's first run of plain text on the way (see EndsPlainText)
// and leaves its length in FirstRun, so that the engine need not scan that
// run again: a format of plain text is then scanned once.
template <class C>
__attribute__((always_inline)) inline BOOLEAN FormatLongerThan(const UINT8 *Format, UINTN Limit, UINTN &FirstRun) {
  if (EndsPlainText(TextAt<C>(Format, 0))) {
    // Most formats start with a conversion: no run, one scan.
    FirstRun = 0;
    return BoundedLength<C>(Format, Limit + 1) > Limit;
  }
  UINTN Run = ScanLength<C, Stop::PlainText>(Format, Limit + 1);
  FirstRun = Run;
  if (Run >= Limit) {
    // Either Limit + 1 characters of plain text, or a character other than
    // the terminator at Limit.
    return Run > Limit || TextAt<C>(Format, Run) != 0;
  }
  if (TextAt<C>(Format, Run) == 0) {
    return FALSE;
  }
  UINTN Rest = Limit - Run - 1; // characters allowed after the one at Run
  return BoundedLength<C>(Format + (Run + 1) * sizeof(C), Rest + 1) > Rest;
}

// The output: characters go to Cursor while Room lasts. Room starts at N - 1,
// which keeps one place for the terminator. The bulk writers keep the cursor
// in a local: stores through a byte pointer could otherwise alias the sink's
// own fields and force them back to memory after every character.
template <class OutChar> struct Sink {
  UINT8 *Cursor;
  UINTN Room;
  UINTN Count;

  static void StoreAt(UINT8 *At, UINT32 Character) {
    if constexpr (sizeof(OutChar) == 1) {
      *At = (UINT8)(Character > 0xFF ? '?' : Character);
    } else {
      UINT16 Value = (UINT16)Character;
      __builtin_memcpy(At, &Value, sizeof(Value));
    }
  }

  void Advance(UINT8 *NewCursor, UINTN Written) {
    Cursor = NewCursor;
    Room -= Written;
    Count += Written;
  }

  // Each writer returns FALSE once the buffer is full.
  BOOLEAN Put(UINT32 Character) {
    if (Room == 0) {
      return FALSE;
    }
    StoreAt(Cursor, Character);
    Advance(Cursor + sizeof(OutChar), 1);
    return TRUE;
  }

  // Stores Times copies of Character from At on; returns the end.
  static UINT8 *Fill(UINT8 *At, UINT32 Character, UINTN Times) {
    for (UINTN Index = 0; Index < Times; Index++, At += sizeof(OutChar)) {
      StoreAt(At, Character);
    }
    return At;
  }

  BOOLEAN Repeat(UINT32 Character, UINTN Times) {
    UINTN Fit = Times < Room ? Times : Room;
    Advance(Fill(Cursor, Character, Fit), Fit);
    return Fit == Times;
  }

  BOOLEAN Ascii(const CHAR8 *Text, UINTN Length) {
    return this->Text<CHAR8>((const UINT8 *)Text, Length);
  }

  // Copies the first Length characters of Text (of type C); the caller has
  // made sure they fit (Length <= Room). A counted loop with no exit: the
  // compiler turns it into vector code or a block copy.
  template <class C> void Take(const UINT8 *Text, UINTN Length) {
    UINT8 *At = Cursor;
    for (UINTN Index = 0; Index < Length; Index++) {
      StoreAt(At + Index * sizeof(OutChar), TextAt<C>(Text, Index));
    }
    Advance(At + Length * sizeof(OutChar), Length);
  }

  // Copies the first Length characters of Text as far as they fit; FALSE
  // when the buffer filled up first.
  template <class C> BOOLEAN Text(const UINT8 *Text, UINTN Length) {
    UINTN Fit = Length < Room ? Length : Room;
    Take<C>(Text, Fit);
    return Fit == Length;
  }

  void Terminate() {
    StoreAt(Cursor, 0);
  }
};

// Argument sources: every argument is one 8-byte slot.
struct VaListArguments {
  VA_LIST Marker;
  UINT64 Next() {
    return VA_ARG(Marker, UINT64);
  }
};
struct BaseListArguments {
  BASE_LIST Marker;
  UINT64 Next() {
    return *Marker++;
  }
};

enum : UINT32 {
  FlagLeft = 1u << 0,
  FlagPlus = 1u << 1,
  FlagSpace = 1u << 2,
  FlagZero = 1u << 3,
  FlagComma = 1u << 4,
  FlagLong = 1u << 5,
  FlagPrecision = 1u << 6,
};

// Field widths above this cannot matter (no buffer holds more characters);
// capping keeps the arithmetic from overflowing.
constexpr UINTN WidthCap = 0x10000000u;

// The number of decimal digits of Value: a first guess from its bit length
// (1233 / 4096 is just below log10 2), then one comparison. Setting the low
// bit counts 0 as one digit and changes no other count (no power of ten is
// odd but 1).
inline UINTN DecimalDigitCount(UINT64 Value) {
  UINT64 Odd = Value | 1;
  UINTN Guess = ((UINTN)(64 - __builtin_clzll(Odd)) * 1233) >> 12;
  return Guess + (Odd >= PrintTables::PowersOfTen[Guess] ? 1 : 0);
}

inline UINTN HexDigitCount(UINT64 Value) {
  return (UINTN)(67 - __builtin_clzll(Value | 1)) / 4;
}

// The digit writers store characters of type D at a byte address, so one body
// serves a CHAR8 or CHAR16 output buffer as well as a CHAR8 scratch text.
template <class D> inline void StoreDigitPair(UINT8 *At, UINTN Pair) {
  const CHAR8 *Digits = PrintTables::DecimalPairs.Data + Pair * 2;
  if constexpr (sizeof(D) == 1) {
    __builtin_memcpy(At, Digits, 2);
  } else {
    UINT32 Wide = (UINT32)(UINT8)Digits[0] | (UINT32)(UINT8)Digits[1] << 16;
    __builtin_memcpy(At, &Wide, sizeof(Wide));
  }
}

// Writes the decimal digits of Value so that they end just before End, two
// per step, in 32-bit arithmetic once the rest fits.
template <class D> inline void StoreDecimal(UINT8 *End, UINT64 Value) {
  constexpr UINTN Size = sizeof(D);
  while (Value > 0xFFFFFFFFu) {
    UINT64 Rest = Value / 100;
    End -= 2 * Size;
    StoreDigitPair<D>(End, (UINTN)(Value - Rest * 100));
    Value = Rest;
  }
  UINT32 Small = (UINT32)Value;
  while (Small >= 100) {
    UINT32 Rest = Small / 100;
    End -= 2 * Size;
    StoreDigitPair<D>(End, Small - Rest * 100);
    Small = Rest;
  }
  if (Small >= 10) {
    StoreDigitPair<D>(End - 2 * Size, Small);
  } else {
    Sink<D>::StoreAt(End - Size, '0' + Small);
  }
}

// Writes the low Count hex digits of Value from Start on.
template <class D> inline void StoreHex(UINT8 *Start, UINT64 Value, UINTN Count) {
  for (UINTN Index = Count; Index > 0; Index--) {
    Sink<D>::StoreAt(Start + (Index - 1) * sizeof(D), (UINT8)PrintTables::HexDigits[Value & 0xF]);
    Value >>= 4;
  }
}

inline void WriteDecimal(CHAR8 *End, UINT64 Value) {
  StoreDecimal<CHAR8>((UINT8 *)End, Value);
}

// Decimal with ',' between groups of three; returns the length.
inline UINTN WriteGroupedDecimal(CHAR8 *Digits, UINT64 Value) {
  UINTN Count = DecimalDigitCount(Value);
  UINTN Length = Count + (Count - 1) / 3;
  CHAR8 *End = Digits + Length;
  for (UINTN Index = 0;; Index++) {
    if (Index != 0 && Index % 3 == 0) {
      *--End = ',';
    }
    *--End = (CHAR8)('0' + Value % 10);
    Value /= 10;
    if (Value == 0) {
      break;
    }
  }
  return Length;
}

inline UINTN WriteHex(CHAR8 *Digits, UINT64 Value, UINTN MinimumDigits) {
  UINTN Count = HexDigitCount(Value);
  if (Count < MinimumDigits) {
    Count = MinimumDigits;
  }
  StoreHex<CHAR8>((UINT8 *)Digits, Value, Count);
  return Count;
}

// Appends Value in decimal, at least MinimumDigits digits (time fields).
inline UINTN AppendDecimal(CHAR8 *Text, UINT64 Value, UINTN MinimumDigits) {
  UINTN Count = DecimalDigitCount(Value);
  UINTN Zeros = Count < MinimumDigits ? MinimumDigits - Count : 0;
  for (UINTN Index = 0; Index < Zeros; Index++) {
    Text[Index] = '0';
  }
  WriteDecimal(Text + Zeros + Count, Value);
  return Zeros + Count;
}

struct Field {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
};

// An ASCII body padded with spaces to the field's width.
template <class OutChar>
BOOLEAN EFIAPI PutPadded(Sink<OutChar> &Out, const Field &Conversion, const CHAR8 *Body, UINTN Length) {
  UINTN Pad = Conversion.Width > Length ? Conversion.Width - Length : 0;
  if ((Conversion.Flags & FlagLeft) == 0 && !Out.Repeat(' ', Pad)) {
    return FALSE;
  }
  if (!Out.Ascii(Body, Length)) {
    return FALSE;
  }
  return (Conversion.Flags & FlagLeft) == 0 || Out.Repeat(' ', Pad);
}

// d, u, x, X and p.
template <class OutChar>
BOOLEAN EFIAPI PutInteger(Sink<OutChar> &Out, const Field &Conversion, UINT32 Type, UINT64 Slot) {
  BOOLEAN Long = (Conversion.Flags & FlagLong) != 0 || Type == 'p';
  UINT64 Value = Long ? Slot : (UINT64)(UINT32)Slot;
  CHAR8 Sign = 0;
  if (Type == 'd') {
    INT64 Signed = Long ? (INT64)Slot : (INT64)(INT32)(UINT32)Slot;
    if (Signed < 0) {
      Sign = '-';
      Value = 0 - (UINT64)Signed;
    } else if ((Conversion.Flags & FlagPlus) != 0) {
      Sign = '+';
    } else if ((Conversion.Flags & FlagSpace) != 0) {
      Sign = ' ';
    }
  }

  BOOLEAN Decimal = Type == 'd' || Type == 'u';
  BOOLEAN Grouped = Decimal && (Conversion.Flags & FlagComma) != 0;
  UINTN Significant = Decimal ? DecimalDigitCount(Value) : Type == 'p' ? 16 : HexDigitCount(Value);
  UINTN Length = Grouped ? Significant + (Significant - 1) / 3 : Significant;
  UINTN Zeros = 0;
  if ((Conversion.Flags & FlagPrecision) != 0 && Conversion.Precision > Significant) {
    Zeros = Conversion.Precision - Significant;
  }
  UINTN Total = (Sign != 0) + Zeros + Length;
  UINTN Pad = Conversion.Width > Total ? Conversion.Width - Total : 0;
  BOOLEAN Left = (Conversion.Flags & FlagLeft) != 0;
  BOOLEAN ZeroPad = !Left && ((Conversion.Flags & FlagZero) != 0 || Type == 'X');
  UINTN LeadingSpaces = !Left && !ZeroPad ? Pad : 0;
  UINTN LeadingZeros = Zeros + (ZeroPad ? Pad : 0);
  UINTN TrailingSpaces = Left ? Pad : 0;

  if (!Grouped && Pad + Total <= Out.Room) {
    // The whole field fits: the digits go straight into the buffer.
    constexpr UINTN Size = sizeof(OutChar);
    UINT8 *At = Sink<OutChar>::Fill(Out.Cursor, ' ', LeadingSpaces);
    if (Sign != 0) {
      Sink<OutChar>::StoreAt(At, (UINT8)Sign);
      At += Size;
    }
    At = Sink<OutChar>::Fill(At, '0', LeadingZeros);
    if (Decimal) {
      StoreDecimal<OutChar>(At + Length * Size, Value);
    } else {
      StoreHex<OutChar>(At, Value, Length);
    }
    At = Sink<OutChar>::Fill(At + Length * Size, ' ', TrailingSpaces);
    Out.Advance(At, Pad + Total);
    return TRUE;
  }

  // The field is cut: the digits go to a scratch text (20 digits and 6
  // separators at most; 16 hex digits), and the writers stop where the
  // buffer ends.
  CHAR8 Digits[28];
  if (Grouped) {
    WriteGroupedDecimal(Digits, Value);
  } else if (Decimal) {
    WriteDecimal(Digits + Length, Value);
  } else {
    StoreHex<CHAR8>((UINT8 *)Digits, Value, Length);
  }
  if (!Out.Repeat(' ', LeadingSpaces)) {
    return FALSE;
  }
  if (Sign != 0 && !Out.Put((UINT8)Sign)) {
    return FALSE;
  }
  if (!Out.Repeat('0', LeadingZeros)) {
    return FALSE;
  }
  if (!Out.Ascii(Digits, Length)) {
    return FALSE;
  }
  return Out.Repeat(' ', TrailingSpaces);
}

// d, u, x and X with no flag but 'l', no width and no precision: the most
// common conversions, inlined into the engine's loop. A field that does not
// fit the room left goes to PutInteger, which cuts it.
template <class OutChar>
inline BOOLEAN PutPlainInteger(Sink<OutChar> &Out, const Field &Conversion, UINT32 Type, UINT64 Slot) {
  BOOLEAN Long = (Conversion.Flags & FlagLong) != 0;
  UINT64 Value = Long ? Slot : (UINT64)(UINT32)Slot;
  BOOLEAN Negative = FALSE;
  if (Type == 'd') {
    INT64 Signed = Long ? (INT64)Slot : (INT64)(INT32)(UINT32)Slot;
    if (Signed < 0) {
      Negative = TRUE;
      Value = 0 - (UINT64)Signed;
    }
  }
  BOOLEAN Decimal = Type == 'd' || Type == 'u';
  UINTN Length = Decimal ? DecimalDigitCount(Value) : HexDigitCount(Value);
  if (Length + Negative > Out.Room) {
    return PutInteger(Out, Conversion, Type, Slot);
  }
  constexpr UINTN Size = sizeof(OutChar);
  UINT8 *At = Out.Cursor;
  if (Negative) {
    Sink<OutChar>::StoreAt(At, '-');
    At += Size;
  }
  if (Decimal) {
    StoreDecimal<OutChar>(At + Length * Size, Value);
  } else {
    StoreHex<OutChar>(At, Value, Length);
  }
  Out.Advance(At + Length * Size, Length + Negative);
  return TRUE;
}

// a, s and S: at most Precision characters, padded to Width.
template <class OutChar, class StringChar>
BOOLEAN EFIAPI PutString(Sink<OutChar> &Out, const Field &Conversion, const UINT8 *Text) {
  if (Text == nullptr) {
    static constexpr CHAR8 NullText[] = "<null string>";
    UINTN Length = sizeof(NullText) - 1;
    if ((Conversion.Flags & FlagPrecision) != 0 && Conversion.Precision < Length) {
      Length = Conversion.Precision;
    }
    return PutPadded(Out, Conversion, NullText, Length);
  }
  UINTN Limit = (Conversion.Flags & FlagPrecision) != 0 ? Conversion.Precision : MAX_UINTN;
  // Only so many characters can matter: those that fit, one more to see that
  // the text goes on, and those within the width (they decide the padding).
  UINTN Room = Out.Room;
  UINTN Matter = (Conversion.Width > Room ? Conversion.Width : Room) + 1;
  UINTN Length = BoundedLength<StringChar>(Text, Limit < Matter ? Limit : Matter);
  UINTN Pad = Conversion.Width > Length ? Conversion.Width - Length : 0;
  if ((Conversion.Flags & FlagLeft) == 0 && !Out.Repeat(' ', Pad)) {
    return FALSE;
  }
  if (!Out.template Text<StringChar>(Text, Length)) {
    return FALSE; // the buffer filled up before the text ended
  }
  return (Conversion.Flags & FlagLeft) == 0 || Out.Repeat(' ', Pad);
}

// g: 8-4-4-4-12 upper-case hex.
template <class OutChar> BOOLEAN EFIAPI PutGuid(Sink<OutChar> &Out, const Field &Conversion, const UINT8 *Address) {
  if (Address == nullptr) {
    static constexpr CHAR8 NullText[] = "<null guid>";
    return PutPadded(Out, Conversion, NullText, sizeof(NullText) - 1);
  }
  EFI_GUID Guid;
  __builtin_memcpy(&Guid, Address, sizeof(Guid));
  CHAR8 Text[36];
  UINTN Length = WriteHex(Text, Guid.Data1, 8);
  Text[Length++] = '-';
  Length += WriteHex(Text + Length, Guid.Data2, 4);
  Text[Length++] = '-';
  Length += WriteHex(Text + Length, Guid.Data3, 4);
  Text[Length++] = '-';
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      Text[Length++] = '-';
    }
    Length += WriteHex(Text + Length, Guid.Data4[Index], 2);
  }
  return PutPadded(Out, Conversion, Text, Length);
}

// t: "MM/DD/YYYY  HH:MM".
template <class OutChar> BOOLEAN EFIAPI PutTime(Sink<OutChar> &Out, const Field &Conversion, const UINT8 *Address) {
  if (Address == nullptr) {
    static constexpr CHAR8 NullText[] = "<null time>";
    return PutPadded(Out, Conversion, NullText, sizeof(NullText) - 1);
  }
  EFI_TIME Time;
  __builtin_memcpy(&Time, Address, sizeof(Time));
  // Fields out of range still print in full: 3+1+3+1+5+2+3+1+3 characters.
  CHAR8 Text[24];
  UINTN Length = AppendDecimal(Text, Time.Month, 2);
  Text[Length++] = '/';
  Length += AppendDecimal(Text + Length, Time.Day, 2);
  Text[Length++] = '/';
  Length += AppendDecimal(Text + Length, Time.Year, 4);
  Text[Length++] = ' ';
  Text[Length++] = ' ';
  Length += AppendDecimal(Text + Length, Time.Hour, 2);
  Text[Length++] = ':';
  Length += AppendDecimal(Text + Length, Time.Minute, 2);
  return PutPadded(Out, Conversion, Text, Length);
}

// r: the kit's text for the status, else "%08X" of its value.
template <class OutChar> BOOLEAN EFIAPI PutStatus(Sink<OutChar> &Out, const Field &Conversion, RETURN_STATUS Status) {
  const CHAR8 *Text = PrintTables::StatusText(Status);
  if (Text != nullptr) {
    UINTN Length = 0;
    while (Text[Length] != 0) {
      Length++;
    }
    return PutPadded(Out, Conversion, Text, Length);
  }
  CHAR8 Digits[16];
  UINTN Length = WriteHex(Digits, Status, 8);
  return PutPadded(Out, Conversion, Digits, Length);
}

// The engine's functions that stay calls (Format and the conversions) use the
// routines' own calling convention, EFIAPI: on the host, an EFIAPI routine
// that calls a function of the host's convention must save ten vector
// registers around the call.
//
// Formats Format into the N characters at Buffer (N >= 1, parameters already
// checked); returns the characters written before the terminator. FirstRun is
// the number of characters of plain text the format starts with.
template <class OutChar, class FormatChar, class Arguments>
UINTN EFIAPI Format(UINT8 *Buffer, UINTN N, const UINT8 *Format, UINTN FirstRun, Arguments Args) {
  Sink<OutChar> Out{Buffer, N - 1, 0};
  UINTN Index = FirstRun;
  if (!Out.template Text<FormatChar>(Format, FirstRun)) {
    Out.Terminate(); // full
    return Out.Count;
  }
  for (;;) {
    UINT32 Character = TextAt<FormatChar>(Format, Index);
    if (Character == 0) {
      break;
    }
    Index++;
    if (Character == '\n' || Character == '\r') {
      // "\n", "\n\r" and "\r\n" are one line end; a lone "\r" stays itself.
      UINT32 After = TextAt<FormatChar>(Format, Index);
      BOOLEAN Pair = (Character == '\n' && After == '\r') || (Character == '\r' && After == '\n');
      if (Pair) {
        Index++;
      }
      if (Character == '\r' && !Pair) {
        if (!Out.Put('\r')) {
          break;
        }
        continue;
      }
      if (!Out.Put('\r') || !Out.Put('\n')) {
        break;
      }
      continue;
    }
    if (Character != '%') {
      // A run of ordinary text in one go: its length first (no further than
      // one past the room left), then a block copy.
      Index--;
      const UINT8 *Run = Format + Index * sizeof(FormatChar);
      UINTN Length = ScanLength<FormatChar, Stop::PlainText>(Run, Out.Room + 1);
      Index += Length;
      if (!Out.template Text<FormatChar>(Run, Length)) {
        break; // full
      }
      continue;
    }

    // Member by member: a braced zero-fill may become a memset call.
    Field Conversion;
    Conversion.Flags = 0;
    Conversion.Width = 0;
    Conversion.Precision = 0;
    Character = TextAt<FormatChar>(Format, Index);
    // Every flag, '*', width digit and '.' is at most '9': a type character
    // right after '%', or right after one 'l', skips their parsing.
    if (Character == 'l' || Character == 'L') {
      UINT32 After = TextAt<FormatChar>(Format, Index + 1);
      if (After > '9' && After != 'l' && After != 'L') {
        Conversion.Flags = FlagLong;
        Character = After;
        Index++;
      }
    }
    if (Character <= '9' || Character == 'l' || Character == 'L') {
      for (;; Index++) {
        Character = TextAt<FormatChar>(Format, Index);
        if (Character == '-') {
          Conversion.Flags |= FlagLeft;
        } else if (Character == '+') {
          Conversion.Flags |= FlagPlus;
        } else if (Character == ' ') {
          Conversion.Flags |= FlagSpace;
        } else if (Character == '0') {
          Conversion.Flags |= FlagZero;
        } else if (Character == ',') {
          Conversion.Flags |= FlagComma;
        } else if (Character == 'l' || Character == 'L') {
          Conversion.Flags |= FlagLong;
        } else {
          break;
        }
      }
      if (Character == '*') {
        Conversion.Width = (UINT32)Args.Next();
        Character = TextAt<FormatChar>(Format, ++Index);
      } else {
        for (; Character >= '0' && Character <= '9'; Character = TextAt<FormatChar>(Format, ++Index)) {
          if (Conversion.Width < WidthCap) {
            Conversion.Width = Conversion.Width * 10 + (Character - '0');
          }
        }
      }
      if (Character == '.') {
        Conversion.Flags |= FlagPrecision;
        Character = TextAt<FormatChar>(Format, ++Index);
        if (Character == '*') {
          Conversion.Precision = (UINT32)Args.Next();
          Character = TextAt<FormatChar>(Format, ++Index);
        } else {
          for (; Character >= '0' && Character <= '9'; Character = TextAt<FormatChar>(Format, ++Index)) {
            if (Conversion.Precision < WidthCap) {
              Conversion.Precision = Conversion.Precision * 10 + (Character - '0');
            }
          }
        }
      }
      for (; Character == 'l' || Character == 'L'; Character = TextAt<FormatChar>(Format, ++Index)) {
        Conversion.Flags |= FlagLong;
      }
    }
    if (Character == 0) {
      break;
    }
    Index++;

    BOOLEAN More;
    switch (Character) {
    case '%':
      More = Out.Put('%');
      break;
    case 'c': {
      UINT32 Value = (UINT16)Args.Next();
      UINTN Length = Value != 0 ? 1 : 0;
      UINTN Pad = Conversion.Width > Length ? Conversion.Width - Length : 0;
      More = ((Conversion.Flags & FlagLeft) != 0 || Out.Repeat(' ', Pad)) && (Length == 0 || Out.Put(Value)) &&
             ((Conversion.Flags & FlagLeft) == 0 || Out.Repeat(' ', Pad));
      break;
    }
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
      if ((Conversion.Flags & ~(UINT32)FlagLong) == 0 && Conversion.Width == 0 && Character != 'p') {
        More = PutPlainInteger(Out, Conversion, Character, Args.Next());
      } else {
        More = PutInteger(Out, Conversion, Character, Args.Next());
      }
      break;
    case 'a':
      More = PutString<OutChar, CHAR8>(Out, Conversion, (const UINT8 *)(UINTN)Args.Next());
      break;
    case 's':
    case 'S':
      More = PutString<OutChar, CHAR16>(Out, Conversion, (const UINT8 *)(UINTN)Args.Next());
      break;
    case 'g':
      More = PutGuid(Out, Conversion, (const UINT8 *)(UINTN)Args.Next());
      break;
    case 't':
      More = PutTime(Out, Conversion, (const UINT8 *)(UINTN)Args.Next());
      break;
    case 'r':
      More = PutStatus(Out, Conversion, (RETURN_STATUS)Args.Next());
      break;
    default:
      // Not a conversion: the character is ordinary text again.
      Index--;
      More = TRUE;
      break;
    }
    if (!More) {
      break;
    }
  }
  Out.Terminate();
  return Out.Count;
}

} // namespace PrintEngine
