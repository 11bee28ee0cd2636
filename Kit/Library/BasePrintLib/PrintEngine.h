// The formatting engine behind all twelve print routines: the format syntax
// and its conversions. One loop per output character type (CHAR8, CHAR16)
// serves both format widths, the format's width being a run-time property
// (Shift: 0 for CHAR8, 1 for CHAR16). How texts are measured is in
// TextScan.h, how the buffer is filled in PrintSink.h.
//
// A conversion is '%', then flags, width and precision in any order, each
// possibly repeated, then one type character:
//   '-' left-justify   '+' sign   ' ' blank for a sign   '0' zero padding
//   ',' thousands separators   'l' 'L' 64-bit value   '.' precision
//   digits: width, or precision after '.'   '*': the same from a slot
// The last width or precision given wins. Types: d u x X p c a s S g t r, and
// '%'. Every other character of the format is plain text, a line end ("\n",
// "\n\r" or "\r\n") being written as "\r\n" and a lone "\r" as itself.
//
// Every conversion is laid out the same way: its body (digits or text), made
// at least as long as its minimum (the precision; 1 by default, 0 for
// strings) by leading zeros (integers) or spaces (texts), then padded with
// spaces to the width, on the left unless '-' is given.
//
// The choices this engine makes, where the kit's print library is silent or
// its own behaviour is a fault:
//   - Integers: %d and %u are decimal, %x and %X upper-case hex of the low 32
//     bits unless 'l' is given; %p is 64-bit hex with no fixed width. A
//     precision of 0 prints no digit for the value 0. '+' and ' ' put a sign
//     before d, u, x and X (not p). '0', and always X and p, pad the width
//     with zeros after the sign, unless '-' or a precision is given. ','
//     groups decimal digits by three and then ignores both precision and '0'.
//   - Texts (%a %s %S %c %g %t %r): a precision cuts the text and pads a
//     shorter one with spaces to its length; '.' alone means precision 1.
//     %c of a zero character prints a space. A null pointer prints
//     "<null string>" (strings), "<null guid>" (%g) or "<null time>" (%t).
//     %r of a status without a text prints "%08X" of its low 32 bits.
//   - '%' itself, an unknown type character and a line end right after the
//     '%' print as a text of that one character (the line end: "\r\n" or
//     "\r") with the conversion's width and precision. A format that ends
//     inside a conversion prints the conversion's width in spaces.
//   - A character above 0xFF in CHAR8 output prints as '?' (its low byte
//     could end the text early), so the result is always the text's length.
//   - Width and precision from '*' are the low 32 bits of their slot; digits
//     stop adding to them past 0x10000000 (no buffer holds that much).
#pragma once
#include <Base.h>
#include "PrintSink.h"
#include "PrintTables.h"
#include "TextScan.h"

namespace PrintEngine {

using TextScan::CharacterAt;

enum : UINT32 {
  FlagLeft = 1u << 0,
  FlagPlus = 1u << 1,
  FlagSpace = 1u << 2,
  FlagZero = 1u << 3,
  FlagComma = 1u << 4,
  FlagLong = 1u << 5,
  FlagPrecision = 1u << 6,
};

constexpr UINTN NumberCap = 0x10000000u;

struct Field {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision; // the minimum of the body; the limit of a text with FlagPrecision
};

// The first Length characters of a text, or fewer if the precision cuts it.
__attribute__((always_inline)) inline UINTN Cut(const Field &Conversion, UINTN Length) {
  return (Conversion.Flags & FlagPrecision) != 0 && Conversion.Precision < Length ? Conversion.Precision : Length;
}

// Quotients by a reciprocal multiply, exact over the whole range of their
// argument: the size-optimised build would keep a division per digit pair.
__attribute__((always_inline)) inline UINT32 DivideBy100(UINT32 Value) {
  return (UINT32)(((UINT64)Value * 0x51EB851Fu) >> 37);
}
__attribute__((always_inline)) inline UINT64 DivideBy10000(UINT64 Value) {
  return (UINT64)(((unsigned __int128)Value * 0x346DC5D63886594Bull) >> 75);
}

// The digit writers store characters of type D at byte addresses: the
// output's (CHAR8 or CHAR16) or CHAR8 for a text of their own.
template <class D> __attribute__((always_inline)) inline void StorePair(UINT8 *At, UINT32 Pair) {
  const CHAR8 *Digits = PrintTables::DecimalPairs.Data + Pair * 2;
  if constexpr (sizeof(D) == 1) {
    __builtin_memcpy(At, Digits, 2);
  } else {
    UINT32 Wide = (UINT32)(UINT8)Digits[0] | (UINT32)(UINT8)Digits[1] << 16;
    __builtin_memcpy(At, &Wide, sizeof(Wide));
  }
}

// Writes the decimal digits of Value so that they end just before End: four
// digits per step (the next step's quotient does not wait for this step's
// two pairs), then the last one to four.
template <class D> void EFIAPI StoreDecimal(UINT8 *End, UINT64 Value) {
  constexpr UINTN Size = sizeof(D);
  while (Value >= 10000) {
    UINT64 Quotient = DivideBy10000(Value);
    UINT32 Four = (UINT32)(Value - Quotient * 10000);
    UINT32 High = DivideBy100(Four);
    End -= 4 * Size;
    StorePair<D>(End, High);
    StorePair<D>(End + 2 * Size, Four - High * 100);
    Value = Quotient;
  }
  UINT32 Small = (UINT32)Value;
  if (Small >= 100) {
    UINT32 Rest = DivideBy100(Small);
    End -= 2 * Size;
    StorePair<D>(End, Small - Rest * 100);
    Small = Rest;
  }
  if (Small >= 10) {
    StorePair<D>(End - 2 * Size, Small);
  } else {
    Sink<D>::StoreAt(End - Size, '0' + Small);
  }
}

// Writes the low Count (at least 1) hex digits of Value from Start on, the
// last first.
template <class D> void EFIAPI StoreHex(UINT8 *Start, UINT64 Value, UINTN Count) {
  UINT8 *At = Start + Count * sizeof(D);
  do {
    At -= sizeof(D);
    Sink<D>::StoreAt(At, (UINT8)PrintTables::HexDigits[Value & 0xF]);
    Value >>= 4;
  } while (At != Start);
}

// The number of decimal digits of Value: a first guess from its bit length
// (1233 / 4096 is just below log10 2), then one comparison. Setting the low
// bit counts 0 as one digit and changes no other count.
__attribute__((always_inline)) inline UINTN DecimalDigitCount(UINT64 Value) {
  UINT64 Odd = Value | 1;
  UINTN Guess = ((UINTN)(64 - __builtin_clzll(Odd)) * 1233) >> 12;
  return Guess + (Odd >= PrintTables::PowersOfTen[Guess] ? 1 : 0);
}

__attribute__((always_inline)) inline UINTN HexDigitCount(UINT64 Value) {
  return (UINTN)(67 - __builtin_clzll(Value | 1)) / 4;
}

// Decimal with ',' between groups of three, ending just before End.
inline void EFIAPI StoreGrouped(CHAR8 *End, UINT64 Value) {
  for (UINTN Group = 0;; Group++) {
    if (Group == 3) {
      *--End = ',';
      Group = 0;
    }
    *--End = (CHAR8)('0' + Value % 10);
    Value /= 10;
    if (Value == 0) {
      return;
    }
  }
}

// Value in decimal with at least Minimum digits; returns the length.
inline UINTN EFIAPI AppendDecimal(CHAR8 *At, UINT32 Value, UINTN Minimum) {
  UINTN Count = DecimalDigitCount(Value);
  UINTN Length = 0;
  for (; Length + Count < Minimum; Length++) {
    At[Length] = '0';
  }
  StoreDecimal<CHAR8>((UINT8 *)At + Length + Count, Value);
  return Length + Count;
}

// The text of %g, %t or %r for Slot: written to Scratch (40 characters), or
// a constant text; returns its length and leaves its start in Text.
inline UINTN EFIAPI DescribeSlot(UINT32 Type, UINT64 Slot, CHAR8 *Scratch, const CHAR8 *&Text) {
  const UINT8 *Address = (const UINT8 *)(UINTN)Slot;
  Text = Scratch;
  if (Type == 'r') {
    UINTN Length;
    const CHAR8 *Known = PrintTables::StatusText(Slot, Length);
    if (Known != nullptr) {
      Text = Known;
      return Length;
    }
    StoreHex<CHAR8>((UINT8 *)Scratch, (UINT32)Slot, 8);
    return 8;
  }
  if (Type == 'g') {
    if (Address == nullptr) {
      Text = "<null guid>";
      return 11;
    }
    // 8-4-4-4-12 upper-case hex.
    EFI_GUID Guid;
    __builtin_memcpy(&Guid, Address, sizeof(Guid));
    StoreHex<CHAR8>((UINT8 *)Scratch, Guid.Data1, 8);
    StoreHex<CHAR8>((UINT8 *)Scratch + 9, Guid.Data2, 4);
    StoreHex<CHAR8>((UINT8 *)Scratch + 14, Guid.Data3, 4);
    StoreHex<CHAR8>((UINT8 *)Scratch + 19, (UINT32)Guid.Data4[0] << 8 | Guid.Data4[1], 4);
    for (UINTN Index = 2; Index < 8; Index++) {
      StoreHex<CHAR8>((UINT8 *)Scratch + 24 + (Index - 2) * 2, Guid.Data4[Index], 2);
    }
    Scratch[8] = Scratch[13] = Scratch[18] = Scratch[23] = '-';
    return 36;
  }
  if (Address == nullptr) {
    Text = "<null time>";
    return 11;
  }
  // "MM/DD/YYYY  HH:MM"; fields out of range print in full (at most 20).
  EFI_TIME Time;
  __builtin_memcpy(&Time, Address, sizeof(Time));
  UINTN Length = AppendDecimal(Scratch, Time.Month, 2);
  Scratch[Length++] = '/';
  Length += AppendDecimal(Scratch + Length, Time.Day, 2);
  Scratch[Length++] = '/';
  Length += AppendDecimal(Scratch + Length, Time.Year, 4);
  Scratch[Length++] = ' ';
  Scratch[Length++] = ' ';
  Length += AppendDecimal(Scratch + Length, Time.Hour, 2);
  Scratch[Length++] = ':';
  Length += AppendDecimal(Scratch + Length, Time.Minute, 2);
  return Length;
}

// The functions of the engine that stay calls use the routines' own calling
// convention, EFIAPI: on the host, an EFIAPI function that calls one of the
// host's convention must save ten vector registers around the call.

// Spaces, a prefix character (or none), zeros, the body, spaces.
template <class OutChar>
BOOLEAN EFIAPI Emit(Sink<OutChar> &Out, UINTN Lead, UINT32 Prefix, UINTN Zeros, const UINT8 *Body, UINTN Shift,
                    UINTN Length, UINTN Trail) {
  UINTN Total = Lead + (Prefix != 0) + Zeros + Length + Trail;
  if (Total <= Out.Room) {
    // The whole field fits (the common case): no checks on the way.
    UINT8 *At = Sink<OutChar>::Fill(Out.Cursor, ' ', Lead);
    if (Prefix != 0) {
      Sink<OutChar>::StoreAt(At, Prefix);
      At += sizeof(OutChar);
    }
    At = Sink<OutChar>::Fill(At, '0', Zeros);
    Sink<OutChar>::Copy(At, Body, Shift, Length);
    Sink<OutChar>::Fill(At + Length * sizeof(OutChar), ' ', Trail);
    Out.Advance(Total);
    return TRUE;
  }
  return Out.Repeat(' ', Lead) && (Prefix == 0 || Out.Put(Prefix)) && Out.Repeat('0', Zeros) &&
         Out.Text(Body, Shift, Length) && Out.Repeat(' ', Trail);
}

// A text of Length characters (already cut to the precision).
template <class OutChar>
__attribute__((always_inline)) inline BOOLEAN PutText(Sink<OutChar> &Out, const Field &Conversion, const void *Text,
                                                      UINTN Shift, UINTN Length) {
  UINTN Extent = Conversion.Precision > Length ? Conversion.Precision : Length;
  UINTN Pad = Conversion.Width > Extent ? Conversion.Width - Extent : 0;
  BOOLEAN Left = (Conversion.Flags & FlagLeft) != 0;
  return Emit(Out, (Left ? 0 : Pad) + Extent - Length, 0, 0, (const UINT8 *)Text, Shift, Length, Left ? Pad : 0);
}

// d, u, x, X and p. Called from one place: inlined there.
template <class OutChar>
__attribute__((always_inline)) inline BOOLEAN PutInteger(Sink<OutChar> &Out, const Field &Conversion, UINT32 Type,
                                                         UINT64 Slot) {
  UINT32 Flags = Conversion.Flags;
  if (Type == 'p') {
    Flags = (Flags & ~(FlagPlus | FlagSpace)) | FlagLong;
  }
  BOOLEAN Long = (Flags & FlagLong) != 0;
  UINT64 Value = Long ? Slot : (UINT32)Slot;
  UINT32 Prefix = (Flags & FlagPlus) != 0 ? '+' : (Flags & FlagSpace) != 0 ? ' ' : 0;
  if (Type == 'd') {
    INT64 Signed = Long ? (INT64)Slot : (INT64)(INT32)(UINT32)Slot;
    if (Signed < 0) {
      Prefix = '-';
      Value = 0 - (UINT64)Signed;
    }
  }
  BOOLEAN Decimal = Type == 'd' || Type == 'u';
  BOOLEAN Grouped = Decimal && (Flags & FlagComma) != 0;
  UINTN Minimum = Grouped ? 1 : Conversion.Precision;
  UINTN Length = Value == 0 && Minimum == 0 ? 0 : Decimal ? DecimalDigitCount(Value) : HexDigitCount(Value);
  UINTN Lead = 0, Zeros = 0, Trail = 0;
  if ((Flags & ~FlagLong) != 0 || Conversion.Width != 0) {
    // Flags or a width (without them, the common case, the digits stand
    // alone after the sign).
    if (Grouped) {
      Length += (Length - 1) / 3;
    }
    UINTN Count = Length + (Prefix != 0);
    Minimum += Prefix != 0;
    BOOLEAN Left = (Flags & FlagLeft) != 0;
    if (!Grouped && !Left && (Flags & FlagPrecision) == 0 && ((Flags & FlagZero) != 0 || Type == 'X' || Type == 'p')) {
      Minimum = Conversion.Width;
    }
    UINTN Extent = Minimum > Count ? Minimum : Count;
    UINTN Pad = Conversion.Width > Extent ? Conversion.Width - Extent : 0;
    Lead = Left ? 0 : Pad;
    Trail = Left ? Pad : 0;
    Zeros = Extent - Count;
  }
  UINTN Total = Lead + (Prefix != 0) + Zeros + Length + Trail;
  constexpr UINTN Size = sizeof(OutChar);
  if (!Grouped && Total <= Out.Room) {
    // The whole field fits (the common case): straight into the buffer.
    UINT8 *At = Sink<OutChar>::Fill(Out.Cursor, ' ', Lead);
    if (Prefix != 0) {
      Sink<OutChar>::StoreAt(At, Prefix);
      At += Size;
    }
    At = Sink<OutChar>::Fill(At, '0', Zeros);
    if (Length == 0) {
      // a precision of 0 and the value 0: no digit
    } else if (Decimal) {
      StoreDecimal<OutChar>(At + Length * Size, Value);
    } else {
      StoreHex<OutChar>(At, Value, Length);
    }
    Sink<OutChar>::Fill(At + Length * Size, ' ', Trail);
    Out.Advance(Total);
    return TRUE;
  }
  // Grouped or cut: the digits go to a text of their own (20 digits and 6
  // separators at most), and the writers stop where the buffer ends.
  CHAR8 Digits[28];
  if (Grouped) {
    StoreGrouped(Digits + Length, Value);
  } else if (Length == 0) {
    // no digit, as above
  } else if (Decimal) {
    StoreDecimal<CHAR8>((UINT8 *)Digits + Length, Value);
  } else {
    StoreHex<CHAR8>((UINT8 *)Digits, Value, Length);
  }
  return Emit(Out, Lead, Prefix, Zeros, (const UINT8 *)Digits, 0, Length, Trail);
}

// Formats Format (of width 1 << Shift) into the N characters at Buffer
// (N >= 1, parameters already checked), taking arguments from consecutive
// 8-byte Slots; returns the characters written before the terminator.
// FirstRun is the number of characters of plain text the format starts with.
// Internal to PrintLib.cpp, which calls it from one place per output width:
// the host build inlines it there, as the images' link-time optimisation
// does, so the benchmark measures the shipped shape.
template <class OutChar>
static UINTN EFIAPI Format(UINT8 *Buffer, UINTN N, const UINT8 *Format, UINTN Shift, UINTN FirstRun,
                           const UINT64 *Slots) {
  Sink<OutChar> Out{Buffer, N - 1, 0};
  UINTN Index = FirstRun;
  BOOLEAN More = FirstRun == 0 || Out.Text(Format, Shift, FirstRun);
  while (More) {
    UINT32 Character = CharacterAt(Format, Index, Shift);
    if (Character == 0) {
      break;
    }
    if (!TextScan::EndsPlainText(Character)) {
      // A run of plain text: its length first (no further than one past the
      // room left), then one copy.
      const UINT8 *Run = Format + (Index << Shift);
      UINTN Length = TextScan::PlainRunLength(Run, Out.Room + 1, Shift);
      Index += Length;
      More = Out.Text(Run, Shift, Length);
      continue;
    }

    // Member by member: a braced initialiser may become a memset call.
    Field Conversion;
    Conversion.Flags = 0;
    Conversion.Width = 0;
    Conversion.Precision = 1;
    if (Character == '%') {
      for (;;) {
        Character = CharacterAt(Format, ++Index, Shift);
        // Type characters are above '9'; 'l' and 'L' are the only flags there.
        if (Character > '9' && Character != 'l' && Character != 'L') {
          break;
        }
        if (Character == '.') {
          Conversion.Flags |= FlagPrecision;
        } else if (Character == '-') {
          Conversion.Flags |= FlagLeft;
        } else if (Character == '+') {
          Conversion.Flags |= FlagPlus;
        } else if (Character == ' ') {
          Conversion.Flags |= FlagSpace;
        } else if (Character == ',') {
          Conversion.Flags |= FlagComma;
        } else if (Character == 'l' || Character == 'L') {
          Conversion.Flags |= FlagLong;
        } else if (Character == '*' || (Character >= '0' && Character <= '9')) {
          UINTN Value = 0;
          if (Character == '*') {
            Value = (UINT32)*Slots++;
          } else {
            if (Character == '0' && (Conversion.Flags & FlagPrecision) == 0) {
              Conversion.Flags |= FlagZero;
            }
            for (; Character >= '0' && Character <= '9'; Character = CharacterAt(Format, ++Index, Shift)) {
              if (Value < NumberCap) {
                Value = Value * 10 + (Character - '0');
              }
            }
            Index--;
          }
          if ((Conversion.Flags & FlagPrecision) != 0) {
            Conversion.Precision = Value;
          } else {
            Conversion.Width = Value;
          }
        } else {
          break; // the terminator or a type character below '9'
        }
      }
    }
    if (Character == 0) {
      Conversion.Precision = 0; // the format ends inside the conversion
    } else {
      Index++;
    }

    switch (Character) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
      More = PutInteger(Out, Conversion, Character, *Slots++);
      break;
    case 'a':
    case 's':
    case 'S': {
      const UINT8 *Text = (const UINT8 *)(UINTN)*Slots++;
      UINTN TextShift = Character == 'a' ? 0 : 1;
      if ((Conversion.Flags & FlagPrecision) == 0) {
        Conversion.Precision = 0;
      }
      UINTN Length;
      if (Text == nullptr) {
        Text = (const UINT8 *)"<null string>";
        TextShift = 0;
        Length = Cut(Conversion, 13);
      } else {
        // Without a precision only so many characters can matter: those
        // that fit, one more to see that the text goes on, and those within
        // the width (they decide the padding).
        UINTN Room = Out.Room;
        UINTN Matter = (Conversion.Width > Room ? Conversion.Width : Room) + 1;
        Length = TextScan::BoundedLength(Text, (Conversion.Flags & FlagPrecision) != 0 ? Conversion.Precision : Matter,
                                         TextShift);
      }
      More = PutText(Out, Conversion, Text, TextShift, Length);
      break;
    }
    case 'g':
    case 't':
    case 'r': {
      CHAR8 Scratch[40];
      const CHAR8 *Text;
      UINTN Length = DescribeSlot(Character, *Slots++, Scratch, Text);
      More = PutText(Out, Conversion, Text, 0, Cut(Conversion, Length));
      break;
    }
    case '\n':
    case '\r': {
      // "\n", "\n\r" and "\r\n" are one line end; a lone "\r" stays itself.
      UINT32 After = CharacterAt(Format, Index, Shift);
      BOOLEAN Pair = After == ('\n' + '\r' - Character);
      Index += Pair;
      UINTN Length = Character == '\r' && !Pair ? 1 : 2;
      More = PutText(Out, Conversion, "\r\n", 0, Cut(Conversion, Length));
      break;
    }
    default: {
      // %c, and '%', an unknown type or the terminator: one character of text
      // (none for a zero character, which then prints a space).
      UINT16 Single = (UINT16)(Character == 'c' ? *Slots++ : Character);
      More = PutText(Out, Conversion, &Single, 1, Cut(Conversion, Single != 0 ? 1 : 0));
      break;
    }
    }
  }
  Out.Terminate();
  return Out.Count;
}

} // namespace PrintEngine
