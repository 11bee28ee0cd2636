// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kit's text formatting library (BasePrintLib).
//
// BufferSize is in bytes. The character limit N is BufferSize / 2 for CHAR16
// output and BufferSize for CHAR8 output. At most N - 1 characters and a
// terminator are written; the result is the number of characters written,
// terminator excluded. N of 0 writes nothing.
#pragma once
#include <Base.h>

extern "C" {
UINTN EFIAPI UnicodeVSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, VA_LIST Marker);
UINTN EFIAPI UnicodeBSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, BASE_LIST Marker);
UINTN EFIAPI UnicodeSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, ...);
UINTN EFIAPI UnicodeVSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString,
                                       VA_LIST Marker);
UINTN EFIAPI UnicodeBSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString,
                                       BASE_LIST Marker);
UINTN EFIAPI UnicodeSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker);
UINTN EFIAPI AsciiBSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, BASE_LIST Marker);
UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiVSPrintUnicodeFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString,
                                       VA_LIST Marker);
UINTN EFIAPI AsciiBSPrintUnicodeFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString,
                                       BASE_LIST Marker);
UINTN EFIAPI AsciiSPrintUnicodeFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, ...);
}
