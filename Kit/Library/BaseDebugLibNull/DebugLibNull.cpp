// SPDX-License-Identifier: BSD-2-Clause-Patent
// The silent debug library: checks are off and nothing is printed.
#include <Library/DebugLib.h>

extern "C" {
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  (VOID) ErrorLevel;
  (VOID) Format;
}

VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  (VOID) FileName;
  (VOID) LineNumber;
  (VOID) Description;
}

BOOLEAN EFIAPI DebugAssertEnabled(VOID) {
  return FALSE;
}

BOOLEAN EFIAPI DebugPrintEnabled(VOID) {
  return FALSE;
}

BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel) {
  (VOID) ErrorLevel;
  return FALSE;
}
}
