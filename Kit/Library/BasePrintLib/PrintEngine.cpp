// SPDX-License-Identifier: BSD-2-Clause-Patent
// The formatting engine behind the twelve print routines: the format syntax,
// read top to bottom the way the engine reads a format. Format() is a loop of
// two steps: a run of plain text is copied in one piece; anything else is a
// conversion, parsed (ParseConversion) and then written (PutConversion), which
// takes its argument, lays the field out and writes it.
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
// least as long as its minimum by leading zeros (integers) or spaces (texts),
// then padded with spaces to the width, on the left unless '-' is given. The
// minimum is the precision when one is given; without one it is a single
// digit for an integer and nothing for a text, and a text is not cut.
//
// The routines follow the interface and format syntax of EDK II's print
// library. Where that library leaves the behaviour open, or where its
// behaviour is a fault, this engine makes these choices:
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
// Texts are measured one character at a time (Measure), never past their
// terminator, a precision that bounds them, or the characters that can still
// matter; what is measured is then copied a word at a time, in general
// registers, and never beyond. Once the output is cut, nothing more of the
// format or of its arguments is read.
#include "PrintEngine.h"
#include "StatusTexts.h"

namespace PrintEngine {

// 8, 4 and 2 bytes at any address, in general registers (a fixed-size copy
// compiles to one load or store).
static UINT64 Load8(const UINT8 *At) {
  UINT64 Word;
  __builtin_memcpy(&Word, At, 8);
  return Word;
}
static UINT16 Load2(const UINT8 *At) {
  UINT16 Word;
  __builtin_memcpy(&Word, At, 2);
  return Word;
}
static UINT32 Load4(const UINT8 *At) {
  UINT32 Word;
  __builtin_memcpy(&Word, At, 4);
  return Word;
}
static void Store8(UINT8 *At, UINT64 Word) {
  __builtin_memcpy(At, &Word, 8);
}
static void Store4(UINT8 *At, UINT32 Word) {
  __builtin_memcpy(At, &Word, 4);
}

// Four characters a step while four more are allowed, each read only once
// the one before it is known not to be the terminator; the step that meets
// the terminator is read again one character at a time. One loop per width,
// so that a character is one load compared with 0.
UINTN Measure(const UINT8 *Text, UINTN Shift, UINTN Bound) {
  UINTN Length = 0;
  if (Shift == 0) {
    for (; Length + 4 <= Bound; Length += 4) {
      if (Text[Length] == 0 || Text[Length + 1] == 0 || Text[Length + 2] == 0 || Text[Length + 3] == 0) {
        break;
      }
    }
  } else {
    for (; Length + 4 <= Bound; Length += 4) {
      const UINT8 *At = Text + 2 * Length;
      if (Load2(At) == 0 || Load2(At + 2) == 0 || Load2(At + 4) == 0 || Load2(At + 6) == 0) {
        break;
      }
    }
  }
  while (Length < Bound && CharacterAt(Text, Length, Shift) != 0) {
    Length++;
  }
  return Length;
}

// The output: N characters of 1 << Shift bytes at any address. Room starts at
// N - 1, keeping one place for the terminator. Once the buffer is full, what
// does not fit is dropped at a character boundary.
struct Output {
  UINT8 *Cursor;
  UINTN Shift;
  UINTN Room;
  UINTN Count;

  // Takes the room for up to Length characters; returns how many fit.
  UINTN Claim(UINTN Length) {
    UINTN Fit = Length < Room ? Length : Room;
    Room -= Fit;
    Count += Fit;
    return Fit;
  }

  // Stores Character at At in characters of 1 << OutShift bytes; returns the
  // place after it. In CHAR8 output a character above 0xFF prints as '?'.
  static UINT8 *Store(UINT8 *At, UINTN OutShift, UINT32 Character) {
    if (OutShift == 0) {
      *At++ = (UINT8)(Character > 0xFF ? '?' : Character);
    } else {
      *At++ = (UINT8)Character;
      *At++ = (UINT8)(Character >> 8);
    }
    return At;
  }

  // Copies the Length characters at Text (1 << TextShift bytes each); writes
  // what fits and returns whether everything did. Whole words first, four or
  // eight characters at a time, from the Fit characters that are to be
  // written only (the caller has measured them: none lies past the text's
  // end); then the rest one at a time. The loops keep the cursor and the
  // width in locals: their stores could alias the members.
  BOOLEAN Copy(const UINT8 *Text, UINTN TextShift, UINTN Length) {
    UINTN Fit = Claim(Length);
    UINTN OutShift = Shift;
    UINT8 *At = Cursor;
    UINTN Left = Fit;
    if (TextShift == OutShift) {
      // The same width: the bytes as they are.
      UINTN Bytes = Fit << OutShift;
      for (; Bytes >= 8; Bytes -= 8, Text += 8, At += 8) {
        Store8(At, Load8(Text));
      }
      Left = Bytes >> OutShift;
    } else if (TextShift == 0) {
      // CHAR8 to CHAR16: four bytes spread to four 16-bit lanes.
      for (; Left >= 4; Left -= 4, Text += 4, At += 8) {
        UINT64 Word = Load4(Text);
        Word = (Word | Word << 16) & 0x0000FFFF0000FFFFull;
        Store8(At, (Word | Word << 8) & 0x00FF00FF00FF00FFull);
      }
    } else {
      // CHAR16 to CHAR8: four characters below 0x100 packed to four bytes; a
      // word with a higher one (printed as '?') is left to the loop after.
      for (; Left >= 4; Left -= 4, Text += 8, At += 4) {
        UINT64 Word = Load8(Text);
        if ((Word & 0xFF00FF00FF00FF00ull) != 0) {
          break;
        }
        Word = (Word | Word >> 8) & 0x0000FFFF0000FFFFull;
        Store4(At, (UINT32)(Word | Word >> 16));
      }
    }
    for (; Left != 0; Left--, Text += (UINTN)1 << TextShift) {
      At = Store(At, OutShift, CharacterAt(Text, 0, TextShift));
    }
    Cursor = At;
    return Fit == Length;
  }

  // Writes Times copies of Character; what fits, like Copy.
  BOOLEAN Fill(UINT8 Character, UINTN Times) {
    UINTN Fit = Claim(Times);
    UINTN OutShift = Shift;
    UINT8 *At = Cursor;
    for (UINTN Index = 0; Index < Fit; Index++) {
      At = Store(At, OutShift, Character);
    }
    Cursor = At;
    return Fit == Times;
  }

  void Terminate() {
    Cursor[0] = 0;
    if (Shift != 0) {
      Cursor[1] = 0;
    }
  }
};

// The format (1 << Shift bytes per character) as far as it has been read, and
// the argument slots not yet taken.
struct Source {
  const UINT8 *Format;
  UINTN Shift;
  UINTN Index;
  const UINT64 *Slots;

  // Inlined: -Oz keeps it out of line otherwise, and a conversion reads the
  // format through it two or three times.
  __attribute__((always_inline)) UINT32 Peek() const {
    return CharacterAt(Format, Index, Shift);
  }
  UINT64 Take() {
    return *Slots++;
  }
};

enum : UINT32 {
  FlagLeft = 1u << 0,
  FlagPlus = 1u << 1,
  FlagSpace = 1u << 2,
  FlagZero = 1u << 3,
  FlagComma = 1u << 4,
  FlagLong = 1u << 5,
  FlagPrecision = 1u << 6, // a precision is given
};

// The type of a line end: "\n", "\n\r" and "\r\n" print as "\r\n"; a lone
// "\r" keeps its own type and prints as itself.
constexpr UINT32 LineEnd = '\n';

// One conversion as parsed: what its flags, width and precision asked for,
// and its type character (LineEnd or '\r' for a line end, 0 when the format
// ends inside the conversion).
struct Field {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision; // only with FlagPrecision
  UINT32 Type;

  BOOLEAN HasPrecision() const {
    return (Flags & FlagPrecision) != 0;
  }
};

// A number no larger than a buffer can hold.
constexpr UINTN NumberCap = 0x10000000u;

// Writes one field: Lead spaces, the prefix character (none if 0), Zeros
// zeros, the body (Length characters of width 1 << Shift), Trail spaces.
// Most fields have only a body.
static BOOLEAN PutField(Output &Out, UINTN Lead, UINT32 Prefix, UINTN Zeros, const UINT8 *Body, UINTN Shift,
                        UINTN Length, UINTN Trail) {
  return (Lead == 0 || Out.Fill(' ', Lead)) && (Prefix == 0 || Out.Fill((UINT8)Prefix, 1)) &&
         (Zeros == 0 || Out.Fill('0', Zeros)) && Out.Copy(Body, Shift, Length) && (Trail == 0 || Out.Fill(' ', Trail));
}

// A text of Length characters. With a precision it is cut to the precision
// and made that long with spaces in front; then it is padded to the width.
static BOOLEAN PutText(Output &Out, const Field &Conversion, const UINT8 *Text, UINTN Shift, UINTN Length) {
  UINTN Extent = Length;
  if (Conversion.HasPrecision()) {
    Length = Length < Conversion.Precision ? Length : Conversion.Precision;
    Extent = Conversion.Precision;
  }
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
static BOOLEAN PutInteger(Output &Out, const Field &Conversion, UINT64 Slot) {
  UINT32 Type = Conversion.Type;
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

  // The body: 20 digits and 6 separators at most. Its minimum is one digit
  // unless a precision is given (grouped digits ignore it); a precision of 0
  // gives the value 0 no digit.
  CHAR8 Digits[26];
  CHAR8 *End = Digits + sizeof(Digits);
  UINTN Minimum = Conversion.HasPrecision() && !Grouped ? Conversion.Precision : 1;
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
  if (!Grouped && !Left && !Conversion.HasPrecision() && ((Flags & FlagZero) != 0 || Type == 'X' || Type == 'p')) {
    Minimum = Conversion.Width;
  }
  UINTN Extent = Minimum > Count ? Minimum : Count;
  UINTN Pad = Conversion.Width > Extent ? Conversion.Width - Extent : 0;
  return PutField(Out, Left ? 0 : Pad, Prefix, Extent - Count, (const UINT8 *)End - Length, 0, Length, Left ? Pad : 0);
}

// %a (CHAR8), %s and %S (CHAR16).
static BOOLEAN PutString(Output &Out, const Field &Conversion, UINT64 Slot) {
  const UINT8 *Text = (const UINT8 *)(UINTN)Slot;
  UINTN Shift = Conversion.Type == 'a' ? 0 : 1;
  if (Text == nullptr) {
    Text = (const UINT8 *)"<null string>";
    Shift = 0;
  }
  // Read no further than the precision, or without one than the characters
  // that can still matter: those that fit, and those within the width (they
  // decide the padding).
  UINTN Bound = Conversion.HasPrecision()     ? Conversion.Precision
                : Conversion.Width > Out.Room ? Conversion.Width
                                              : Out.Room;
  return PutText(Out, Conversion, Text, Shift, Measure(Text, Shift, Bound));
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

// The texts of %g and %t, and of %r for a status without a text of its own,
// are fields of a record in a row: each field the little-endian value of
// Bytes bytes at Offset in the record, in at least two digits a byte, then
// the character After unless it is 0.
struct RecordField {
  UINT8 Offset;
  UINT8 Bytes;
  CHAR8 After;
};

constexpr RecordField RecordFields[] = {
    // %g of an EFI_GUID: 8-4-4-4-12 upper-case hex digits of its fields in
    // memory order.
    {0, 4, '-'},
    {4, 2, '-'},
    {6, 2, '-'},
    {8, 1, 0},
    {9, 1, '-'},
    {10, 1, 0},
    {11, 1, 0},
    {12, 1, 0},
    {13, 1, 0},
    {14, 1, 0},
    {15, 1, 0},
    // %t of an EFI_TIME: "MM/DD/YYYY  HH:MM" in decimal, a field out of range
    // in full (at most 20 characters); the second space is a field of no
    // byte and so no digit.
    {OFFSET_OF(EFI_TIME, Month), 1, '/'},
    {OFFSET_OF(EFI_TIME, Day), 1, '/'},
    {OFFSET_OF(EFI_TIME, Year), 2, ' '},
    {0, 0, ' '},
    {OFFSET_OF(EFI_TIME, Hour), 1, ':'},
    {OFFSET_OF(EFI_TIME, Minute), 1, 0},
    // %r of a status without a text: "%08X" of its low 32 bits.
    {0, 4, 0},
};
constexpr UINTN GuidFields = 0, TimeFields = 11, StatusFields = 17, EndOfFields = 18;
static_assert(sizeof(RecordFields) / sizeof(RecordFields[0]) == EndOfFields);

// %g, %t and %r: the text of Slot, written to a scratch buffer of 40
// characters or taken from a constant.
static BOOLEAN PutDescribed(Output &Out, const Field &Conversion, UINT64 Slot) {
  CHAR8 Scratch[40];
  const CHAR8 *Text = nullptr; // none yet: the fields' text, in Scratch
  const UINT8 *Record = (const UINT8 *)(UINTN)Slot;
  UINTN Length = 0;
  UINTN First = GuidFields;
  UINTN End = TimeFields;
  UINT32 Base = 16;
  if (Conversion.Type == 'r') {
    Text = StatusText(Slot, Length);
    Record = (const UINT8 *)&Slot; // little-endian: its low 32 bits first
    First = StatusFields;
    End = EndOfFields;
  } else if (Record == nullptr) {
    Text = Conversion.Type == 'g' ? "<null guid>" : "<null time>";
    Length = 11;
  } else if (Conversion.Type == 't') {
    First = TimeFields;
    End = StatusFields;
    Base = 10;
  }
  if (Text == nullptr) {
    Text = Scratch;
    for (UINTN Index = First; Index < End; Index++) {
      const RecordField &Piece = RecordFields[Index];
      Length = Append(Scratch, Length, ReadLittle(Record + Piece.Offset, Piece.Bytes), Base, Piece.Bytes * 2u);
      if (Piece.After != 0) {
        Scratch[Length++] = Piece.After;
      }
    }
  }
  return PutText(Out, Conversion, (const UINT8 *)Text, 0, Length);
}

// Whether Character ends a run of plain text.
static BOOLEAN EndsPlainText(UINT32 Character) {
  return Character == 0 || Character == '%' || Character == '\n' || Character == '\r';
}

// Copies the run of plain text that starts at the current character.
static BOOLEAN PutPlainText(Output &Out, Source &In) {
  const UINT8 *Run = In.Format + (In.Index << In.Shift);
  UINTN Length = 0;
  while (!EndsPlainText(CharacterAt(Run, Length, In.Shift))) {
    Length++;
  }
  In.Index += Length;
  return Out.Copy(Run, In.Shift, Length);
}

// The value of the decimal digits that start at the current character; reads
// past them.
static UINTN ReadNumber(Source &In) {
  UINTN Value = 0;
  for (;; In.Index++) {
    UINT32 Character = In.Peek();
    if (Character < '0' || Character > '9') {
      return Value;
    }
    if (Value < NumberCap) {
      Value = Value * 10 + (Character - '0');
    }
  }
}

// Reads the flags, width and precision of a conversion into Conversion,
// taking the slots of '*'; returns the character after them, the type
// character or the terminator, which it leaves unread.
static UINT32 ParseModifiers(Field &Conversion, Source &In) {
  for (;;) {
    UINT32 Character = In.Peek();
    UINTN &Number = Conversion.HasPrecision() ? Conversion.Precision : Conversion.Width;
    if (Character >= '0' && Character <= '9') {
      if (Character == '0' && !Conversion.HasPrecision()) {
        Conversion.Flags |= FlagZero;
      }
      Number = ReadNumber(In);
      continue;
    }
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
      if (!Conversion.HasPrecision()) {
        Conversion.Precision = 1; // what '.' with no number after it means
      }
      Conversion.Flags |= FlagPrecision;
    } else if (Character == '*') {
      Number = (UINT32)In.Take();
    } else {
      return Character;
    }
    In.Index++;
  }
}

// Reads one conversion, whose first character (the current one) is Character:
// '%' to its type character, or a line end, which is a conversion of its own
// with nothing before its type. If the format ends inside the conversion, its
// type is 0 and the terminator stays unread.
static Field ParseConversion(Source &In, UINT32 Character) {
  Field Conversion = {0, 0, 0, Character};
  In.Index++;
  if (Conversion.Type == '%') {
    Conversion.Type = ParseModifiers(Conversion, In);
    if (Conversion.Type == 0) {
      return Conversion;
    }
    In.Index++;
  }
  if (Conversion.Type == '\n' || Conversion.Type == '\r') {
    // A line end of two characters is "\n" and "\r" in either order.
    UINT32 Other = Conversion.Type == '\n' ? '\r' : '\n';
    if (In.Peek() == Other) {
      In.Index++;
      Conversion.Type = LineEnd;
    }
  }
  return Conversion;
}

// Writes one parsed conversion, taking its argument slot if it has one.
static BOOLEAN PutConversion(Output &Out, const Field &Conversion, Source &In) {
  UINT32 Type = Conversion.Type;
  switch (Type) {
  case 'd':
  case 'u':
  case 'x':
  case 'X':
  case 'p':
    return PutInteger(Out, Conversion, In.Take());
  case 'a':
  case 's':
  case 'S':
    return PutString(Out, Conversion, In.Take());
  case 'g':
  case 't':
  case 'r':
    return PutDescribed(Out, Conversion, In.Take());
  case 0:
    return Out.Fill(' ', Conversion.Width); // the format ended inside the conversion
  default:
    break;
  }
  // The other types print a text of one or two CHAR16: the character of %c
  // (its slot's low 16 bits; a zero character prints a space), "\r\n" for a
  // line end, and the type character itself for a lone "\r", '%' and an
  // unknown type.
  CHAR16 Text[2] = {(CHAR16)Type, '\n'};
  UINTN Length = 1;
  if (Type == 'c') {
    Text[0] = (CHAR16)In.Take();
    Text[0] = Text[0] != 0 ? Text[0] : ' ';
  } else if (Type == LineEnd) {
    Text[0] = '\r';
    Length = 2;
  }
  return PutText(Out, Conversion, (const UINT8 *)Text, 1, Length);
}

UINTN Format(UINT8 *Buffer, UINTN N, UINTN OutShift, const UINT8 *Format, UINTN Shift, const UINT64 *Slots) {
  Output Out{Buffer, OutShift, N - 1, 0};
  Source In{Format, Shift, 0, Slots};
  // Once a piece is cut, the buffer is full: nothing after it is read.
  BOOLEAN Whole = TRUE;
  for (UINT32 Character = In.Peek(); Whole && Character != 0; Character = In.Peek()) {
    if (!EndsPlainText(Character)) {
      Whole = PutPlainText(Out, In);
    } else {
      Field Conversion = ParseConversion(In, Character);
      Whole = PutConversion(Out, Conversion, In);
    }
  }
  Out.Terminate();
  return Out.Count;
}

} // namespace PrintEngine
