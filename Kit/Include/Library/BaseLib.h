// SPDX-License-Identifier: BSD-2-Clause-Patent
// String lengths.
#pragma once
#include <Base.h>

extern "C" {
// Characters before the terminator. String must not be null, must be 2-byte
// aligned and at most PcdMaximumUnicodeStringLength characters long; each is
// asserted, and a null String counts as 0.
UINTN EFIAPI StrLen(CONST CHAR16 *String);
// Characters before the terminator, at most PcdMaximumAsciiStringLength
// (asserted); a null String is asserted and counts as 0.
UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String);
// Characters before the terminator, but at most MaxSize: the terminator is
// not looked for past MaxSize characters. 0 for a null String or MaxSize 0.
UINTN EFIAPI StrnLenS(CONST CHAR16 *String, UINTN MaxSize);
UINTN EFIAPI AsciiStrnLenS(CONST CHAR8 *String, UINTN MaxSize);
}
