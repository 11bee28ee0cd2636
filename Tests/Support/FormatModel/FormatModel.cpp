// SPDX-License-Identifier: BSD-2-Clause-Patent
// The model of the format syntax, written plainly and on its own, as the
// format syntax table describes it. Expected() copies plain text a character
// at a time; anything else is a conversion, read by the parse step (Parse:
// '%', flags, width and precision in any order, the type; or a line end) and
// written by the put step (Put: the conversion's body, laid out in its
// field). Digits come from the host's snprintf, not from code of our own.
#include "FormatModel.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace FormatModel {

uint32_t CharacterAt(const uint8_t *Text, size_t Width, size_t Index) {
  uint16_t Character = 0;
  std::memcpy(&Character, Text + Index * Width, Width);
  return Character;
}

namespace {

// The output: its first Limit characters; the rest is dropped.
class Output {
public:
  explicit Output(size_t Limit) : Limit(Limit) {}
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

// The format as far as it has been read, and the slots taken so far.
struct Source {
  const uint8_t *Format;
  size_t Width;
  const UINT64 *Slots;
  size_t Index = 0;
  size_t Next = 0;

  uint32_t Peek() const {
    return CharacterAt(Format, Width, Index);
  }
  UINT64 Take() {
    return Slots[Next++];
  }
};

// One conversion as the parse step read it.
struct Conversion {
  bool Left = false, Plus = false, Space = false, Zero = false, Comma = false, Long = false, Dot = false;
  uint64_t Width = 0;
  // 1 until a precision is given ('.' alone leaves it at 1); 0 when the
  // format ends inside the conversion.
  uint64_t Precision = 1;
  // The type character: '\n' for a line end printed as "\r\n", '\r' for a
  // lone "\r", 0 when the format ends inside the conversion.
  uint32_t Type = 0;
};

std::u16string Widen(const std::string &Text) {
  std::u16string Wide;
  for (char Character : Text) {
    Wide.push_back((unsigned char)Character);
  }
  return Wide;
}

// The parse step.

// The value of the digits that start at the current character, which stop
// adding past 0x10000000; reads past them.
uint64_t ParseNumber(Source &In) {
  uint64_t Value = 0;
  for (uint32_t C; (C = In.Peek()) >= '0' && C <= '9'; In.Index++) {
    if (Value < 0x10000000) {
      Value = Value * 10 + (C - '0');
    }
  }
  return Value;
}

// Reads the flag, number or '*' at the current character into Field (a
// number is the width, or the precision after '.'); false, reading nothing,
// at any other character.
bool ParseModifier(Conversion &Field, Source &In) {
  uint32_t C = In.Peek();
  uint64_t &Number = Field.Dot ? Field.Precision : Field.Width;
  if (C >= '0' && C <= '9') {
    Field.Zero |= C == '0' && !Field.Dot;
    Number = ParseNumber(In);
    return true;
  }
  if (C == '-') {
    Field.Left = true;
  } else if (C == '+') {
    Field.Plus = true;
  } else if (C == ' ') {
    Field.Space = true;
  } else if (C == ',') {
    Field.Comma = true;
  } else if (C == 'l' || C == 'L') {
    Field.Long = true;
  } else if (C == '.') {
    Field.Dot = true;
  } else if (C == '*') {
    Number = (uint32_t)In.Take();
  } else {
    return false;
  }
  In.Index++;
  return true;
}

// Reads one conversion whose first character, First ('%' or a line end), has
// been read. A line end is "\n", "\r", or both in either order.
Conversion Parse(Source &In, uint32_t First) {
  Conversion Field;
  Field.Type = First;
  if (First == '%') {
    while (ParseModifier(Field, In)) {
    }
    Field.Type = In.Peek();
    if (Field.Type == 0) {
      Field.Precision = 0; // the terminator stays unread
    } else {
      In.Index++;
    }
  }
  if (Field.Type == '\n' || Field.Type == '\r') {
    uint32_t Other = Field.Type == '\n' ? '\r' : '\n';
    if (In.Peek() == Other) {
      In.Index++;
      Field.Type = '\n';
    }
  }
  return Field;
}

// The put step.

// A text: cut to the precision when one is given, made at least Minimum long
// with spaces in front, then padded to the width.
void PutText(Output &Out, const Conversion &Field, std::u16string Body, uint64_t Minimum) {
  if (Field.Dot && Body.size() > Field.Precision) {
    Body.resize((size_t)Field.Precision);
  }
  uint64_t Extent = std::max<uint64_t>(Minimum, Body.size());
  uint64_t Pad = Field.Width > Extent ? Field.Width - Extent : 0;
  Out.Repeat(' ', (Field.Left ? 0 : Pad) + Extent - Body.size());
  Out.Append(Body);
  Out.Repeat(' ', Field.Left ? Pad : 0);
}

// The sign or blank before an integer (0 for none), and in Value the
// magnitude that follows it.
char IntegerPrefix(const Conversion &Field, uint64_t Slot, uint64_t &Value) {
  Value = Field.Long ? Slot : (uint32_t)Slot;
  int64_t Signed = Field.Long ? (int64_t)Slot : (int64_t)(int32_t)(uint32_t)Slot;
  if (Field.Type == 'd' && Signed < 0) {
    Value = 0 - (uint64_t)Signed;
    return '-';
  }
  return Field.Plus ? '+' : Field.Space ? ' ' : 0;
}

// The digits of Value, decimal or upper-case hex, none for 0 at precision 0;
// grouped by three with ',' if asked.
std::string IntegerDigits(uint64_t Value, bool Decimal, bool Grouped, uint64_t Precision) {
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
  return Body;
}

// d, u, x, X and p: spaces, the prefix, zeros up to the minimum (the
// precision and the prefix, or the whole width when zeros pad it), the
// digits, spaces.
void PutInteger(Output &Out, Conversion Field, uint64_t Slot) {
  if (Field.Type == 'p') {
    Field.Plus = Field.Space = false;
    Field.Long = true;
  }
  if (Field.Type == 'u') {
    Field.Plus = false; // no sign on an unsigned value; a blank still
  }
  uint64_t Value;
  char Prefix = IntegerPrefix(Field, Slot, Value);
  bool Decimal = Field.Type == 'd' || Field.Type == 'u';
  bool Grouped = Decimal && Field.Comma;
  if (Grouped) {
    Field.Precision = 1; // grouped digits ignore the precision
  }
  std::string Body = IntegerDigits(Value, Decimal, Grouped, Field.Precision);
  uint64_t Count = Body.size() + (Prefix != 0);
  uint64_t Minimum = Field.Precision + (Prefix != 0);
  if ((Field.Zero || Field.Type == 'X' || Field.Type == 'p') && !Field.Left && !Field.Dot && !Grouped) {
    Minimum = Field.Width;
  }
  uint64_t Extent = std::max(Minimum, Count);
  uint64_t Pad = Field.Width > Extent ? Field.Width - Extent : 0;
  Out.Repeat(' ', Field.Left ? 0 : Pad);
  if (Prefix != 0) {
    Out.Put(Prefix);
  }
  Out.Repeat('0', Extent - Count);
  Out.Append(Widen(Body));
  Out.Repeat(' ', Field.Left ? Pad : 0);
}

// a (CHAR8), s and S (CHAR16): the text at Slot, no further than the
// precision, or "<null string>".
void PutString(Output &Out, const Conversion &Field, uint64_t Slot) {
  const uint8_t *Text = (const uint8_t *)(uintptr_t)Slot;
  std::u16string Body;
  if (Text == nullptr) {
    Body = u"<null string>";
  } else {
    size_t Width = Field.Type == 'a' ? 1 : 2;
    for (size_t At = 0; (!Field.Dot || At < Field.Precision) && CharacterAt(Text, Width, At) != 0; At++) {
      Body.push_back((char16_t)CharacterAt(Text, Width, At));
    }
  }
  PutText(Out, Field, Body, Field.Dot ? Field.Precision : 0);
}

// The text of g (an EFI_GUID) or t (an EFI_TIME) for the record at Record.
std::string Describe(uint32_t Type, const uint8_t *Record) {
  char Text[64];
  if (Record == nullptr) {
    std::snprintf(Text, sizeof(Text), "%s", Type == 'g' ? "<null guid>" : "<null time>");
  } else if (Type == 'g') {
    EFI_GUID Guid;
    std::memcpy(&Guid, Record, sizeof(Guid));
    std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                  Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                  Guid.Data4[6], Guid.Data4[7]);
  } else {
    EFI_TIME Time;
    std::memcpy(&Time, Record, sizeof(Time));
    std::snprintf(Text, sizeof(Text), "%02u/%02u/%04u  %02u:%02u", Time.Month, Time.Day, Time.Year, Time.Hour,
                  Time.Minute);
  }
  return Text;
}

// Writes one parsed conversion, taking its slot if it has one; false for %r.
bool Put(Output &Out, const Conversion &Field, Source &In) {
  switch (Field.Type) {
  case 'd':
  case 'u':
  case 'x':
  case 'X':
  case 'p':
    PutInteger(Out, Field, In.Take());
    return true;
  case 'a':
  case 's':
  case 'S':
    PutString(Out, Field, In.Take());
    return true;
  case 'g':
  case 't':
    PutText(Out, Field, Widen(Describe(Field.Type, (const uint8_t *)(uintptr_t)In.Take())), Field.Precision);
    return true;
  case 'r':
    return false;
  case 'c': {
    uint16_t Character = (uint16_t)In.Take();
    PutText(Out, Field, Character != 0 ? std::u16string(1, (char16_t)Character) : u"", Field.Precision);
    return true;
  }
  case '\n':
    PutText(Out, Field, u"\r\n", Field.Precision);
    return true;
  default:
    // '%', a lone "\r", an unknown type or the end of the format inside a
    // conversion: the one character, or nothing, as a text.
    PutText(Out, Field, Field.Type != 0 ? std::u16string(1, (char16_t)Field.Type) : u"", Field.Precision);
    return true;
  }
}

} // namespace

std::optional<std::u16string> Expected(const uint8_t *Format, size_t Width, const UINT64 *Slots, size_t Limit) {
  Output Out(Limit);
  Source In{Format, Width, Slots};
  for (uint32_t C; (C = In.Peek()) != 0;) {
    In.Index++;
    if (C != '%' && C != '\n' && C != '\r') {
      Out.Put(C);
      continue;
    }
    Conversion Field = Parse(In, C);
    if (!Put(Out, Field, In)) {
      return std::nullopt;
    }
  }
  return Out.Text;
}

} // namespace FormatModel
