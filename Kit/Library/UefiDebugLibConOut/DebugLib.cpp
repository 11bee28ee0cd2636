// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug reports on the system table's console output. Only DEBUG_ERROR
// messages are shown; a failed check is reported and execution goes on.
#include <AutoGen.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

// A message is cut to 127 characters, an assertion report to 255.
constexpr UINTN MaxPrintCharacters = 128;
constexpr UINTN MaxAssertCharacters = 256;

static VOID WriteToConsole(CHAR16 *Text) {
  // The reports of the table library's own checks come before gST is known
  // to be usable.
  if (gST != nullptr && gST->ConOut != nullptr) {
    gST->ConOut->OutputString(gST->ConOut, Text);
  }
}

extern "C" {
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  if (!DebugPrintLevelEnabled(ErrorLevel)) {
    return;
  }
  CHAR16 Buffer[MaxPrintCharacters];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeVSPrintAsciiFormat(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  WriteToConsole(Buffer);
}

VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  CHAR16 Buffer[MaxAssertCharacters];
  UnicodeSPrintAsciiFormat(Buffer, sizeof(Buffer), "ASSERT [%a] %a(%d): %a\n", gEfiCallerBaseName, FileName, LineNumber,
                           Description);
  WriteToConsole(Buffer);
  // No breakpoint and no dead loop: the caller carries on.
}

BOOLEAN EFIAPI DebugAssertEnabled(VOID) {
  return TRUE;
}

BOOLEAN EFIAPI DebugPrintEnabled(VOID) {
  return TRUE;
}

BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel) {
  return (ErrorLevel & PcdDebugPrintErrorLevel) != 0;
}
}
