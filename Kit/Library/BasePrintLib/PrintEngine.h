// The formatting engine behind all twelve print routines. One template serves
// every combination of output width, format width and argument source; the
// public routines only check their parameters and pick an instance.
//
// Buffers and texts are reached byte-wise (see TextAt and Sink::StoreAt) so a
// CHAR16 buffer, format or string at an odd address is read and written
// correctly instead of through a misaligned pointer.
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
template <class C, class EndPredicate> inline UINTN RunLength(const UINT8 *Text, UINTN Bound, EndPredicate Ends) {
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

// The length of a null-terminated text, at most Bound.
template <class C> inline UINTN BoundedLength(const UINT8 *Text, UINTN Bound) {
  return RunLength<C>(Text, Bound, [](UINT32 Character) { return Character == 0; });
}

// Whether a text of character type C has more than Limit characters. Reads at
// most Limit + 1 characters.
template <class C> inline BOOLEAN TextLongerThan(const UINT8 *Text, UINTN Limit) {
  return BoundedLength<C>(Text, Limit + 1) > Limit;
}

// Whether Character ends a run of ordinary format text: the terminator, '%',
// or a line end (which the engine translates). All four are at most '%', so
// most characters take the first comparison only.
inline BOOLEAN EndsPlainText(UINT32 Character) {
  constexpr UINT64 Ends = (1ull << 0) | (1ull << '\n') | (1ull << '\r') | (1ull << '%');
  return Character <= '%' && ((Ends >> Character) & 1) != 0;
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

  BOOLEAN Repeat(UINT32 Character, UINTN Times) {
    UINTN Fit = Times < Room ? Times : Room;
    UINT8 *At = Cursor;
    for (UINTN Index = 0; Index < Fit; Index++, At += sizeof(OutChar)) {
      StoreAt(At, Character);
    }
    Advance(At, Fit);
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

inline UINTN DecimalDigitCount(UINT64 Value) {
  UINTN Count = 1;
  for (;;) {
    if (Value < 10) {
      return Count;
    }
    if (Value < 100) {
      return Count + 1;
    }
    if (Value < 1000) {
      return Count + 2;
    }
    if (Value < 10000) {
      return Count + 3;
    }
    Value /= 10000;
    Count += 4;
  }
}

// Writes the decimal digits of Value so that they end just before End, two
// per step.
inline void WriteDecimal(CHAR8 *End, UINT64 Value) {
  const CHAR8 *Pairs = PrintTables::DecimalPairs.Data;
  while (Value >= 100) {
    UINTN Pair = (UINTN)(Value % 100) * 2;
    Value /= 100;
    *--End = Pairs[Pair + 1];
    *--End = Pairs[Pair];
  }
  if (Value >= 10) {
    UINTN Pair = (UINTN)Value * 2;
    *--End = Pairs[Pair + 1];
    *--End = Pairs[Pair];
  } else {
    *--End = (CHAR8)('0' + Value);
  }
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
  UINTN Count = Value == 0 ? 1 : (UINTN)(67 - __builtin_clzll(Value)) / 4;
  if (Count < MinimumDigits) {
    Count = MinimumDigits;
  }
  for (UINTN Index = Count; Index > 0; Index--) {
    Digits[Index - 1] = PrintTables::HexDigits[Value & 0xF];
    Value >>= 4;
  }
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
template <class OutChar> BOOLEAN PutPadded(Sink<OutChar> &Out, const Field &Spec, const CHAR8 *Body, UINTN Length) {
  UINTN Pad = Spec.Width > Length ? Spec.Width - Length : 0;
  if ((Spec.Flags & FlagLeft) == 0 && !Out.Repeat(' ', Pad)) {
    return FALSE;
  }
  if (!Out.Ascii(Body, Length)) {
    return FALSE;
  }
  return (Spec.Flags & FlagLeft) == 0 || Out.Repeat(' ', Pad);
}

// d, u, x, X and p.
template <class OutChar>
BOOLEAN PutInteger(Sink<OutChar> &Out, const Field &Spec, UINT32 Type, UINT64 Slot) {
  BOOLEAN Long = (Spec.Flags & FlagLong) != 0 || Type == 'p';
  UINT64 Value = Long ? Slot : (UINT64)(UINT32)Slot;
  CHAR8 Sign = 0;
  if (Type == 'd') {
    INT64 Signed = Long ? (INT64)Slot : (INT64)(INT32)(UINT32)Slot;
    if (Signed < 0) {
      Sign = '-';
      Value = 0 - (UINT64)Signed;
    } else if ((Spec.Flags & FlagPlus) != 0) {
      Sign = '+';
    } else if ((Spec.Flags & FlagSpace) != 0) {
      Sign = ' ';
    }
  }

  // 20 digits and 6 separators at most; 16 hex digits.
  CHAR8 Digits[28];
  UINTN Length;
  UINTN Significant;
  if (Type == 'd' || Type == 'u') {
    if ((Spec.Flags & FlagComma) != 0) {
      Length = WriteGroupedDecimal(Digits, Value);
      Significant = DecimalDigitCount(Value);
    } else {
      Length = DecimalDigitCount(Value);
      WriteDecimal(Digits + Length, Value);
      Significant = Length;
    }
  } else {
    Length = WriteHex(Digits, Value, Type == 'p' ? 16 : 0);
    Significant = Length;
  }

  UINTN Zeros = 0;
  if ((Spec.Flags & FlagPrecision) != 0 && Spec.Precision > Significant) {
    Zeros = Spec.Precision - Significant;
  }
  UINTN Total = (Sign != 0) + Zeros + Length;
  UINTN Pad = Spec.Width > Total ? Spec.Width - Total : 0;
  BOOLEAN ZeroPad = (Spec.Flags & FlagLeft) == 0 && ((Spec.Flags & FlagZero) != 0 || Type == 'X');

  if ((Spec.Flags & FlagLeft) == 0 && !ZeroPad && !Out.Repeat(' ', Pad)) {
    return FALSE;
  }
  if (Sign != 0 && !Out.Put((UINT8)Sign)) {
    return FALSE;
  }
  if (!Out.Repeat('0', Zeros + (ZeroPad ? Pad : 0))) {
    return FALSE;
  }
  if (!Out.Ascii(Digits, Length)) {
    return FALSE;
  }
  return (Spec.Flags & FlagLeft) == 0 || Out.Repeat(' ', Pad);
}

// a, s and S: at most Precision characters, padded to Width.
template <class OutChar, class StringChar>
BOOLEAN PutString(Sink<OutChar> &Out, const Field &Spec, const UINT8 *Text) {
  if (Text == nullptr) {
    static constexpr CHAR8 NullText[] = "<null string>";
    UINTN Length = sizeof(NullText) - 1;
    if ((Spec.Flags & FlagPrecision) != 0 && Spec.Precision < Length) {
      Length = Spec.Precision;
    }
    return PutPadded(Out, Spec, NullText, Length);
  }
  UINTN Limit = (Spec.Flags & FlagPrecision) != 0 ? Spec.Precision : MAX_UINTN;
  // Only so many characters can matter: those that fit, one more to see that
  // the text goes on, and those within the width (they decide the padding).
  UINTN Room = Out.Room;
  UINTN Matter = (Spec.Width > Room ? Spec.Width : Room) + 1;
  UINTN Length = BoundedLength<StringChar>(Text, Limit < Matter ? Limit : Matter);
  UINTN Pad = Spec.Width > Length ? Spec.Width - Length : 0;
  if ((Spec.Flags & FlagLeft) == 0 && !Out.Repeat(' ', Pad)) {
    return FALSE;
  }
  if (!Out.template Text<StringChar>(Text, Length)) {
    return FALSE; // the buffer filled up before the text ended
  }
  return (Spec.Flags & FlagLeft) == 0 || Out.Repeat(' ', Pad);
}

// g: 8-4-4-4-12 upper-case hex.
template <class OutChar> BOOLEAN PutGuid(Sink<OutChar> &Out, const Field &Spec, const UINT8 *Address) {
  if (Address == nullptr) {
    static constexpr CHAR8 NullText[] = "<null guid>";
    return PutPadded(Out, Spec, NullText, sizeof(NullText) - 1);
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
  return PutPadded(Out, Spec, Text, Length);
}

// t: "MM/DD/YYYY  HH:MM".
template <class OutChar> BOOLEAN PutTime(Sink<OutChar> &Out, const Field &Spec, const UINT8 *Address) {
  if (Address == nullptr) {
    static constexpr CHAR8 NullText[] = "<null time>";
    return PutPadded(Out, Spec, NullText, sizeof(NullText) - 1);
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
  return PutPadded(Out, Spec, Text, Length);
}

// r: the kit's text for the status, else "%08X" of its value.
template <class OutChar> BOOLEAN PutStatus(Sink<OutChar> &Out, const Field &Spec, RETURN_STATUS Status) {
  const CHAR8 *Text = PrintTables::StatusText(Status);
  if (Text != nullptr) {
    UINTN Length = 0;
    while (Text[Length] != 0) {
      Length++;
    }
    return PutPadded(Out, Spec, Text, Length);
  }
  CHAR8 Digits[16];
  UINTN Length = WriteHex(Digits, Status, 8);
  return PutPadded(Out, Spec, Digits, Length);
}

// Formats Format into the N characters at Buffer (N >= 1, parameters already
// checked); returns the characters written before the terminator.
template <class OutChar, class FormatChar, class Arguments>
UINTN Format(UINT8 *Buffer, UINTN N, const UINT8 *Format, Arguments Args) {
  Sink<OutChar> Out{Buffer, N - 1, 0};
  UINTN Index = 0;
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
      UINTN Length = RunLength<FormatChar>(Run, Out.Room + 1, EndsPlainText);
      Index += Length;
      if (!Out.template Text<FormatChar>(Run, Length)) {
        break; // full
      }
      continue;
    }

    // Member by member: a braced zero-fill may become a memset call.
    Field Spec;
    Spec.Flags = 0;
    Spec.Width = 0;
    Spec.Precision = 0;
    for (;; Index++) {
      Character = TextAt<FormatChar>(Format, Index);
      if (Character == '-') {
        Spec.Flags |= FlagLeft;
      } else if (Character == '+') {
        Spec.Flags |= FlagPlus;
      } else if (Character == ' ') {
        Spec.Flags |= FlagSpace;
      } else if (Character == '0') {
        Spec.Flags |= FlagZero;
      } else if (Character == ',') {
        Spec.Flags |= FlagComma;
      } else if (Character == 'l' || Character == 'L') {
        Spec.Flags |= FlagLong;
      } else {
        break;
      }
    }
    if (Character == '*') {
      Spec.Width = (UINT32)Args.Next();
      Character = TextAt<FormatChar>(Format, ++Index);
    } else {
      for (; Character >= '0' && Character <= '9'; Character = TextAt<FormatChar>(Format, ++Index)) {
        if (Spec.Width < WidthCap) {
          Spec.Width = Spec.Width * 10 + (Character - '0');
        }
      }
    }
    if (Character == '.') {
      Spec.Flags |= FlagPrecision;
      Character = TextAt<FormatChar>(Format, ++Index);
      if (Character == '*') {
        Spec.Precision = (UINT32)Args.Next();
        Character = TextAt<FormatChar>(Format, ++Index);
      } else {
        for (; Character >= '0' && Character <= '9'; Character = TextAt<FormatChar>(Format, ++Index)) {
          if (Spec.Precision < WidthCap) {
            Spec.Precision = Spec.Precision * 10 + (Character - '0');
          }
        }
      }
    }
    for (; Character == 'l' || Character == 'L'; Character = TextAt<FormatChar>(Format, ++Index)) {
      Spec.Flags |= FlagLong;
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
      UINTN Pad = Spec.Width > Length ? Spec.Width - Length : 0;
      More = ((Spec.Flags & FlagLeft) != 0 || Out.Repeat(' ', Pad)) && (Length == 0 || Out.Put(Value)) &&
             ((Spec.Flags & FlagLeft) == 0 || Out.Repeat(' ', Pad));
      break;
    }
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
      More = PutInteger(Out, Spec, Character, Args.Next());
      break;
    case 'a':
      More = PutString<OutChar, CHAR8>(Out, Spec, (const UINT8 *)(UINTN)Args.Next());
      break;
    case 's':
    case 'S':
      More = PutString<OutChar, CHAR16>(Out, Spec, (const UINT8 *)(UINTN)Args.Next());
      break;
    case 'g':
      More = PutGuid(Out, Spec, (const UINT8 *)(UINTN)Args.Next());
      break;
    case 't':
      More = PutTime(Out, Spec, (const UINT8 *)(UINTN)Args.Next());
      break;
    case 'r':
      More = PutStatus(Out, Spec, (RETURN_STATUS)Args.Next());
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
