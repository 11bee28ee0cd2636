// SPDX-License-Identifier: BSD-2-Clause-Patent
// The formatting engine behind the twelve print routines: the format syntax,
// read top to bottom the way the engine reads a format. For each conversion it
// parses the conversion, fetches its argument, lays the field out and writes
// it.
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
// Every field is laid out the same way: its body (digits or text), made at
// least as long as its minimum (the precision; 1 by default, 0 for strings)
// by leading zeros (integers) or spaces (texts), then padded with spaces to
// the width, on the left unless '-' is given.
//
// The choices this engine makes, where the kit's print library is silent or
// its own behaviour is a fault:
//   - Integers: %d and %u are decimal, %x and %X upper-case hex of the low 32
//     bits unless 'l' is given; %p is 64-bit hex with no fixed width. A
//     precision of 0 prints no digit for the value 0. '+' puts a sign before
//     d, x and X; ' ' a blank before d, u, x and X; %p takes neither. '0', and
//     always X and p, pad the width with zeros after the sign, unless '-' or a
//     precision is given. ',' groups decimal digits by three and then ignores
//     both precision and '0'.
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
//
// Texts are read one character at a time and never past their terminator, a
// precision that bounds them, or the characters that can still matter.
#include "PrintEngine.h"
#include "StatusTexts.h"

namespace PrintEngine {

// The output: N characters of 1 << Shift bytes at any address. Room starts at
// N - 1, keeping one place for the terminator. Once the buffer is full, what
// does not fit is dropped at a character boundary.
struct Output {
  UINT8 *Cursor;
  UINTN Shift;
  UINTN Room;
  UINTN Count;

  // Writes Length characters, from Text on (1 << TextShift bytes each) when
  // Step is 1, or Length copies of Text's first character when Step is 0.
  // Writes what fits and returns whether everything did.
  BOOLEAN Write(const UINT8 *Text, UINTN TextShift, UINTN Step, UINTN Length) {
    UINTN Fit = Length < Room ? Length : Room;
    UINTN OutShift = Shift; // a local: the stores below could alias the member
    UINT8 *At = Cursor;
    for (UINTN Index = 0; Index < Fit; Index++, Text += Step << TextShift) {
      UINT32 Character = CharacterAt(Text, 0, TextShift);
      if (OutShift == 0) {
        // In CHAR8 output a character above 0xFF prints as '?'.
        *At++ = (UINT8)(Character > 0xFF ? '?' : Character);
      } else {
        *At++ = (UINT8)Character;
        *At++ = (UINT8)(Character >> 8);
      }
    }
    Cursor = At;
    Room -= Fit;
    Count += Fit;
    return Fit == Length;
  }

  BOOLEAN Repeat(UINT8 Character, UINTN Times) {
    return Write(&Character, 0, 0, Times);
  }

  void Terminate() {
    Cursor[0] = 0;
    if (Shift != 0) {
      Cursor[1] = 0;
    }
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

// What the flags, width and precision of one conversion asked for.
struct Field {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision; // the body's minimum; with FlagPrecision also a text's limit
};

// A number no larger than a buffer can hold.
constexpr UINTN NumberCap = 0x10000000u;

// Writes one field: Lead spaces, the prefix character (none if 0), Zeros
// zeros, the body (Length characters of width 1 << Shift), Trail spaces.
// Most fields have only a body.
static BOOLEAN PutField(Output &Out, UINTN Lead, UINT32 Prefix, UINTN Zeros, const UINT8 *Body, UINTN Shift,
                        UINTN Length, UINTN Trail) {
  return (Lead == 0 || Out.Repeat(' ', Lead)) && (Prefix == 0 || Out.Repeat((UINT8)Prefix, 1)) &&
         (Zeros == 0 || Out.Repeat('0', Zeros)) && Out.Write(Body, Shift, 1, Length) &&
         (Trail == 0 || Out.Repeat(' ', Trail));
}

// A text of Length characters: cut to the precision if one is given, at
// least the precision long with spaces in front, then padded to the width.
static BOOLEAN PutText(Output &Out, const Field &Conversion, const UINT8 *Text, UINTN Shift, UINTN Length) {
  if ((Conversion.Flags & FlagPrecision) != 0 && Length > Conversion.Precision) {
    Length = Conversion.Precision;
  }
  UINTN Extent = Conversion.Precision > Length ? Conversion.Precision : Length;
  UINTN Pad = Conversion.Width > Extent ? Conversion.Width - Extent : 0;
  BOOLEAN Left = (Conversion.Flags & FlagLeft) != 0;
  return PutField(Out, (Left ? 0 : Pad) + Extent - Length, 0, 0, Text, Shift, Length, Left ? Pad : 0);
}

// Writes the digits of Value in Base (10 or 16) so that they end just before
// End, at least Minimum of them (zeros in front). Returns their number.
static UINTN PutDigits(CHAR8 *End, UINT64 Value, UINT32 Base, UINTN Minimum) {
  CHAR8 *At = End;
  if (Base == 16) {
    for (; Value != 0; Value >>= 4) {
      *--At = "0123456789ABCDEF"[Value & 0xF];
    }
  } else {
    // 32-bit divisions wherever the value allows them: they are much faster
    // than 64-bit ones on many processors. Above 32 bits, one 64-bit division
    // splits off the low nine digits.
    for (; Value > MAX_UINT32; Value /= 1000000000) {
      UINT32 Low = (UINT32)(Value % 1000000000);
      for (UINTN Digit = 0; Digit < 9; Digit++, Low /= 10) {
        *--At = (CHAR8)('0' + Low % 10);
      }
    }
    for (UINT32 Small = (UINT32)Value; Small != 0; Small /= 10) {
      *--At = (CHAR8)('0' + Small % 10);
    }
  }
  while ((UINTN)(End - At) < Minimum) {
    *--At = '0';
  }
  return (UINTN)(End - At);
}

// d, u, x, X and p.
static BOOLEAN PutInteger(Output &Out, const Field &Conversion, UINT32 Type, UINT64 Slot) {
  UINT32 Flags = Conversion.Flags;
  if (Type == 'p') {
    Flags = (Flags & ~(FlagPlus | FlagSpace)) | FlagLong;
  } else if (Type == 'u') {
    Flags &= ~FlagPlus; // an unsigned value has no sign to show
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

  // The body: 20 digits and 6 separators at most. A precision of 0 gives the
  // value 0 no digit.
  CHAR8 Digits[26];
  CHAR8 *End = Digits + sizeof(Digits);
  UINTN Minimum = Grouped ? 1 : Conversion.Precision;
  UINTN Length = PutDigits(End, Value, Decimal ? 10 : 16, Minimum == 0 ? 0 : 1);
  if (Grouped) {
    // The digits move forward from the first on, with a ',' after each one
    // that ends a group of three but the last.
    UINTN Spread = Length + (Length - 1) / 3;
    const CHAR8 *From = End - Length;
    CHAR8 *To = End - Spread;
    for (UINTN Left = Length; Left > 0; Left--) {
      *To++ = *From++;
      if (Left > 1 && Left % 3 == 1) {
        *To++ = ',';
      }
    }
    Length = Spread;
  }

  // The sign counts towards the minimum; zero padding makes the width the
  // minimum.
  UINTN Count = Length + (Prefix != 0);
  Minimum += Prefix != 0;
  BOOLEAN Left = (Flags & FlagLeft) != 0;
  if (!Grouped && !Left && (Flags & FlagPrecision) == 0 && ((Flags & FlagZero) != 0 || Type == 'X' || Type == 'p')) {
    Minimum = Conversion.Width;
  }
  UINTN Extent = Minimum > Count ? Minimum : Count;
  UINTN Pad = Conversion.Width > Extent ? Conversion.Width - Extent : 0;
  return PutField(Out, Left ? 0 : Pad, Prefix, Extent - Count, (const UINT8 *)End - Length, 0, Length, Left ? Pad : 0);
}

// The little-endian value of Bytes bytes at At, which may be unaligned.
static UINT32 ReadLittle(const UINT8 *At, UINTN Bytes) {
  UINT32 Value = 0;
  while (Bytes-- > 0) {
    Value = Value << 8 | At[Bytes];
  }
  return Value;
}

// Appends Value in Base with at least Minimum digits to the text at Text +
// Length; returns the new length.
static UINTN Append(CHAR8 *Text, UINTN Length, UINT32 Value, UINT32 Base, UINTN Minimum) {
  CHAR8 Digits[10];
  UINTN Count = PutDigits(Digits + sizeof(Digits), Value, Base, Minimum);
  for (UINTN Index = 0; Index < Count; Index++) {
    Text[Length + Index] = Digits[sizeof(Digits) - Count + Index];
  }
  return Length + Count;
}

// The text of %g, %t or %r for Slot: written to Scratch (40 characters), or a
// constant text. Returns its length and leaves its start in Text.
static UINTN Describe(UINT32 Type, UINT64 Slot, CHAR8 *Scratch, const CHAR8 *&Text) {
  const UINT8 *Record = (const UINT8 *)(UINTN)Slot;
  Text = Scratch;
  if (Type == 'r') {
    UINTN Length;
    Text = StatusText(Slot, Length);
    if (Text != nullptr) {
      return Length;
    }
    Text = Scratch;
    return Append(Scratch, 0, (UINT32)Slot, 16, 8);
  }
  if (Record == nullptr) {
    Text = Type == 'g' ? "<null guid>" : "<null time>";
    return 11;
  }
  UINTN Length = 0;
  if (Type == 'g') {
    // 8-4-4-4-12 upper-case hex digits of the fields in memory order.
    Length = Append(Scratch, Length, ReadLittle(Record, 4), 16, 8);
    Scratch[Length++] = '-';
    Length = Append(Scratch, Length, ReadLittle(Record + 4, 2), 16, 4);
    Scratch[Length++] = '-';
    Length = Append(Scratch, Length, ReadLittle(Record + 6, 2), 16, 4);
    for (UINTN Index = 8; Index < 16; Index++) {
      if (Index == 8 || Index == 10) {
        Scratch[Length++] = '-';
      }
      Length = Append(Scratch, Length, Record[Index], 16, 2);
    }
    return Length;
  }
  // "MM/DD/YYYY  HH:MM" of an EFI_TIME; a field out of range prints in full
  // (at most 20 characters).
  Length = Append(Scratch, Length, Record[OFFSET_OF(EFI_TIME, Month)], 10, 2);
  Scratch[Length++] = '/';
  Length = Append(Scratch, Length, Record[OFFSET_OF(EFI_TIME, Day)], 10, 2);
  Scratch[Length++] = '/';
  Length = Append(Scratch, Length, ReadLittle(Record + OFFSET_OF(EFI_TIME, Year), 2), 10, 4);
  Scratch[Length++] = ' ';
  Scratch[Length++] = ' ';
  Length = Append(Scratch, Length, Record[OFFSET_OF(EFI_TIME, Hour)], 10, 2);
  Scratch[Length++] = ':';
  return Append(Scratch, Length, Record[OFFSET_OF(EFI_TIME, Minute)], 10, 2);
}

static BOOLEAN EndsPlainText(UINT32 Character) {
  return Character == 0 || Character == '%' || Character == '\n' || Character == '\r';
}

UINTN Format(UINT8 *Buffer, UINTN N, UINTN OutShift, const UINT8 *Format, UINTN Shift, const UINT64 *Slots) {
  Output Out{Buffer, OutShift, N - 1, 0};
  UINTN Index = 0;
  BOOLEAN More = TRUE;
  while (More) {
    UINT32 Character = CharacterAt(Format, Index, Shift);
    if (Character == 0) {
      break;
    }

    // A run of plain text, written in one piece.
    if (!EndsPlainText(Character)) {
      UINTN Length = 1;
      while (!EndsPlainText(CharacterAt(Format, Index + Length, Shift))) {
        Length++;
      }
      More = Out.Write(Format + (Index << Shift), Shift, 1, Length);
      Index += Length;
      continue;
    }

    // Parse the conversion: flags, width and precision up to the type
    // character. A line end outside a conversion is a conversion of its own,
    // with nothing before its type.
    Field Conversion = {0, 0, 1};
    Index++;
    if (Character == '%') {
      for (;; Index++) {
        Character = CharacterAt(Format, Index, Shift);
        UINTN *Number = (Conversion.Flags & FlagPrecision) != 0 ? &Conversion.Precision : &Conversion.Width;
        if (Character == '-') {
          Conversion.Flags |= FlagLeft;
        } else if (Character == '+') {
          Conversion.Flags |= FlagPlus;
        } else if (Character == ' ') {
          Conversion.Flags |= FlagSpace;
        } else if (Character == ',') {
          Conversion.Flags |= FlagComma;
        } else if (Character == 'l' || Character == 'L') {
          Conversion.Flags |= FlagLong;
        } else if (Character == '.') {
          Conversion.Flags |= FlagPrecision;
        } else if (Character == '*') {
          *Number = (UINT32)*Slots++;
        } else if (Character >= '0' && Character <= '9') {
          if (Character == '0' && (Conversion.Flags & FlagPrecision) == 0) {
            Conversion.Flags |= FlagZero;
          }
          UINTN Value = 0;
          for (; Character >= '0' && Character <= '9'; Character = CharacterAt(Format, ++Index, Shift)) {
            if (Value < NumberCap) {
              Value = Value * 10 + (Character - '0');
            }
          }
          *Number = Value;
          Index--;
        } else {
          break; // the type character, or the terminator
        }
      }
      if (Character == 0) {
        Conversion.Precision = 0; // the format ends inside the conversion
      } else {
        Index++;
      }
    }

    // Fetch the argument, lay the field out and write it.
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
      UINTN Length = 0;
      if (Text == nullptr) {
        Text = (const UINT8 *)"<null string>";
        TextShift = 0;
        Length = 13;
      } else {
        // Read no further than the precision, or without one than the
        // characters that can still matter: those that fit, and those within
        // the width (they decide the padding).
        UINTN Bound = (Conversion.Flags & FlagPrecision) != 0 ? Conversion.Precision
                      : Conversion.Width > Out.Room           ? Conversion.Width
                                                              : Out.Room;
        while (Length < Bound && CharacterAt(Text, Length, TextShift) != 0) {
          Length++;
        }
      }
      More = PutText(Out, Conversion, Text, TextShift, Length);
      break;
    }
    case 'g':
    case 't':
    case 'r': {
      CHAR8 Scratch[40];
      const CHAR8 *Text;
      UINTN Length = Describe(Character, *Slots++, Scratch, Text);
      More = PutText(Out, Conversion, (const UINT8 *)Text, 0, Length);
      break;
    }
    case '\n':
    case '\r': {
      // "\n", "\n\r" and "\r\n" are one line end; a lone "\r" stays itself.
      BOOLEAN Pair = CharacterAt(Format, Index, Shift) == ('\n' + '\r' - Character);
      Index += Pair;
      More = PutText(Out, Conversion, (const UINT8 *)"\r\n", 0, Character == '\r' && !Pair ? 1 : 2);
      break;
    }
    default: {
      // %c, and '%', an unknown type or the terminator: one character of text
      // (none for a zero character, which then prints a space).
      UINT32 Single = (UINT16)(Character == 'c' ? *Slots++ : Character);
      const UINT8 Text[2] = {(UINT8)Single, (UINT8)(Single >> 8)};
      More = PutText(Out, Conversion, Text, 1, Single != 0 ? 1 : 0);
      break;
    }
    }
  }
  Out.Terminate();
  return Out.Count;
}

} // namespace PrintEngine
