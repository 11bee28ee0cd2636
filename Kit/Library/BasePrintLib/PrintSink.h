// The print engine's output: a buffer of N characters of type OutChar (CHAR8
// or CHAR16) at any address, filled while room lasts. Room starts at N - 1,
// which keeps one place for the terminator. Every writer returns FALSE once
// the buffer is full; what did not fit is dropped at a character boundary.
#pragma once
#include <Base.h>
#include "TextScan.h"

namespace PrintEngine {

typedef UINT8 Bytes8 __attribute__((vector_size(8)));
typedef UINT16 Chars8 __attribute__((vector_size(16)));

template <class OutChar> struct Sink {
  UINT8 *Cursor;
  UINTN Room;
  UINTN Count;

  // Stores one character at a byte address; in CHAR8 output a character
  // above 0xFF prints as '?' (its low byte could be a terminator).
  __attribute__((always_inline)) static void StoreAt(UINT8 *At, UINT32 Character) {
    if constexpr (sizeof(OutChar) == 1) {
      *At = (UINT8)(Character > 0xFF ? '?' : Character);
    } else {
      UINT16 Value = (UINT16)Character;
      __builtin_memcpy(At, &Value, sizeof(Value));
    }
  }

  // Copies Length characters of Text (of width 1 << Shift) to At: 16 bytes
  // of output (or of input) per step, then character by character.
  static void EFIAPI Copy(UINT8 *At, const UINT8 *Text, UINTN Shift, UINTN Length) {
    UINTN Index = 0;
    if (sizeof(OutChar) == (1u << Shift)) {
      constexpr UINTN Step = 16 / sizeof(OutChar);
      for (; Length - Index >= Step; Index += Step) {
        __builtin_memcpy(At + Index * sizeof(OutChar), Text + Index * sizeof(OutChar), 16);
      }
    } else if constexpr (sizeof(OutChar) == 2) {
      // CHAR8 text into CHAR16 output: eight characters widened per step.
      for (; Length - Index >= 8; Index += 8) {
        Bytes8 Narrow;
        __builtin_memcpy(&Narrow, Text + Index, sizeof(Narrow));
        Chars8 Wide = __builtin_convertvector(Narrow, Chars8);
        __builtin_memcpy(At + Index * 2, &Wide, sizeof(Wide));
      }
    } else {
      // CHAR16 text into CHAR8 output: eight characters narrowed per step,
      // those above 0xFF to '?'.
      for (; Length - Index >= 8; Index += 8) {
        Chars8 Wide;
        __builtin_memcpy(&Wide, Text + Index * 2, sizeof(Wide));
        Chars8 Above = (Chars8)(Wide > 0xFF);
        Wide = (Above & '?') | (Wide & ~Above);
        Bytes8 Narrow = __builtin_convertvector(Wide, Bytes8);
        __builtin_memcpy(At + Index, &Narrow, sizeof(Narrow));
      }
    }
    for (; Index < Length; Index++) {
      StoreAt(At + Index * sizeof(OutChar), TextScan::CharacterAt(Text, Index, Shift));
    }
  }

  __attribute__((always_inline)) void Advance(UINTN Written) {
    Cursor += Written * sizeof(OutChar);
    Room -= Written;
    Count += Written;
  }

  __attribute__((always_inline)) BOOLEAN Put(UINT32 Character) {
    if (Room == 0) {
      return FALSE;
    }
    StoreAt(Cursor, Character);
    Advance(1);
    return TRUE;
  }

  BOOLEAN EFIAPI Repeat(UINT32 Character, UINTN Times) {
    UINTN Fit = Times < Room ? Times : Room;
    for (UINTN Index = 0; Index < Fit; Index++) {
      StoreAt(Cursor + Index * sizeof(OutChar), Character);
    }
    Advance(Fit);
    return Fit == Times;
  }

  // The first Length characters of Text (of width 1 << Shift), as far as
  // they fit.
  BOOLEAN EFIAPI Text(const UINT8 *Text, UINTN Shift, UINTN Length) {
    UINTN Fit = Length < Room ? Length : Room;
    Copy(Cursor, Text, Shift, Fit);
    Advance(Fit);
    return Fit == Length;
  }

  __attribute__((always_inline)) void Terminate() {
    StoreAt(Cursor, 0);
  }
};

} // namespace PrintEngine
