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
  // of output (or of input) per step, the last step overlapping the one
  // before it; shorter texts character by character.
  static void EFIAPI Copy(UINT8 *At, const UINT8 *Text, UINTN Shift, UINTN Length) {
    if (sizeof(OutChar) == (1u << Shift)) {
      constexpr UINTN Step = 16 / sizeof(OutChar);
      if (Length >= Step) {
        // Whole blocks, then the last block again, ending at the end (a
        // loop that tests at its end: one branch taken per block).
        UINTN Last = (Length - Step) * sizeof(OutChar);
        UINTN Offset = 0;
        do {
          __builtin_memcpy(At + Offset, Text + Offset, 16);
          Offset += 16;
        } while (Offset < Last);
        __builtin_memcpy(At + Last, Text + Last, 16);
        return;
      }
    } else if (Length >= 8) {
      // Eight characters widened or narrowed per step, then the last eight.
      for (UINTN Index = 0;; Index += 8) {
        if (Length - Index < 8) {
          Index = Length - 8;
        }
        if constexpr (sizeof(OutChar) == 2) {
          Bytes8 Narrow;
          __builtin_memcpy(&Narrow, Text + Index, sizeof(Narrow));
          Chars8 Wide = __builtin_convertvector(Narrow, Chars8);
          __builtin_memcpy(At + Index * 2, &Wide, sizeof(Wide));
        } else {
          // Characters above 0xFF become '?'.
          Chars8 Wide;
          __builtin_memcpy(&Wide, Text + Index * 2, sizeof(Wide));
          Chars8 Above = (Chars8)(Wide > 0xFF);
          Wide = (Above & '?') | (Wide & ~Above);
          Bytes8 Narrow = __builtin_convertvector(Wide, Bytes8);
          __builtin_memcpy(At + Index, &Narrow, sizeof(Narrow));
        }
        if (Index + 8 == Length) {
          return;
        }
      }
    }
    for (UINTN Index = 0; Index < Length; Index++) {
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

  // Stores Times copies of Character (a space or a digit) from At on;
  // returns the end. Short runs inline, long ones 16 bytes per step.
  __attribute__((always_inline)) static UINT8 *Fill(UINT8 *At, UINT32 Character, UINTN Times) {
    if (Times * sizeof(OutChar) >= 16) {
      return FillBlocks(At, Character, Times);
    }
    for (UINTN Index = 0; Index < Times; Index++, At += sizeof(OutChar)) {
      StoreAt(At, Character);
    }
    return At;
  }

  static UINT8 *EFIAPI FillBlocks(UINT8 *At, UINT32 Character, UINTN Times) {
    UINT8 *End = At + Times * sizeof(OutChar);
    Chars8 Block = (Chars8){} + (UINT16)(sizeof(OutChar) == 1 ? Character * 0x0101 : Character);
    for (; End - At > 16; At += 16) {
      __builtin_memcpy(At, &Block, 16);
    }
    __builtin_memcpy(End - 16, &Block, 16);
    return End;
  }

  BOOLEAN EFIAPI Repeat(UINT32 Character, UINTN Times) {
    UINTN Fit = Times < Room ? Times : Room;
    Fill(Cursor, Character, Fit);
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
