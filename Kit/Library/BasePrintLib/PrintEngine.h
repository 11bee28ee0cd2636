// SPDX-License-Identifier: BSD-2-Clause-Patent
// The formatting engine behind the twelve print routines (PrintEngine.cpp
// gives the format syntax).
#pragma once
#include <Base.h>

namespace PrintEngine {

// Character Index of a text of 1 << Shift bytes per character (CHAR8: 0,
// CHAR16: 1), at any address.
// Inlined: every scan of the engine calls it once per character.
__attribute__((always_inline)) inline UINT32 CharacterAt(const UINT8 *Text, UINTN Index, UINTN Shift) {
  if (Shift == 0) {
    return Text[Index];
  }
  // CHAR16 texts may sit at odd addresses: two bytes, little-endian.
  return (UINT32)Text[2 * Index] | (UINT32)Text[2 * Index + 1] << 8;
}

// The characters of Text (1 << Shift bytes each) before its terminator, or
// Bound if there are that many: reads one character at a time, none past the
// terminator nor past the first Bound.
UINTN Measure(const UINT8 *Text, UINTN Shift, UINTN Bound);

// Formats Format (1 << Shift bytes per character) into the N characters of
// 1 << OutShift bytes at Buffer, taking arguments from consecutive 8-byte
// Slots; returns the characters written before the terminator. The caller has
// checked the parameters: N is at least 1, the format is terminated.
UINTN Format(UINT8 *Buffer, UINTN N, UINTN OutShift, const UINT8 *Format, UINTN Shift, const UINT64 *Slots);

} // namespace PrintEngine
