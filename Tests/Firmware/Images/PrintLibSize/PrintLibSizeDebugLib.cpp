// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug library of the print library's size images: a failed check is
// reported on the console in UefiDebugLibConOut's words, "ASSERT [<base name>]
// <file>(<line>): <check>", but put together here character by character
// rather than with the print library, which must not be in an image unless
// its routines are. Debug messages are off.
#include <AutoGen.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

// A report is cut to 255 characters, as UefiDebugLibConOut cuts it.
constexpr UINTN kMaxAssertCharacters = 256;

struct ASSERT_REPORT {
  CHAR16 Text[kMaxAssertCharacters];
  UINTN Length;
};

// Appends a NUL-terminated CHAR8 text, as far as the report has room.
static VOID Append(ASSERT_REPORT &Report, CONST CHAR8 *Text) {
  for (; *Text != '\0' && Report.Length + 1 < kMaxAssertCharacters; Text++) {
    Report.Text[Report.Length++] = (UINT8)*Text;
  }
}

static VOID AppendDecimal(ASSERT_REPORT &Report, UINTN Value) {
  CHAR8 Digits[21]; // 2^64 - 1 has 20 digits
  UINTN At = sizeof(Digits) - 1;
  Digits[At] = '\0';
  do {
    Digits[--At] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Append(Report, &Digits[At]);
}

extern "C" {
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  (VOID) ErrorLevel;
  (VOID) Format;
}

VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  ASSERT_REPORT Report;
  Report.Length = 0;
  Append(Report, "ASSERT [");
  Append(Report, gEfiCallerBaseName);
  Append(Report, "] ");
  Append(Report, FileName);
  Append(Report, "(");
  AppendDecimal(Report, LineNumber);
  Append(Report, "): ");
  Append(Report, Description);
  Append(Report, "\n");
  Report.Text[Report.Length] = u'\0';
  // The table library's own checks report before gST is known to be usable.
  if (gST != nullptr && gST->ConOut != nullptr) {
    gST->ConOut->OutputString(gST->ConOut, Report.Text);
  }
  // No breakpoint and no dead loop: the caller carries on.
}

BOOLEAN EFIAPI DebugAssertEnabled(VOID) {
  return TRUE;
}

BOOLEAN EFIAPI DebugPrintEnabled(VOID) {
  return FALSE;
}

BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel) {
  (VOID) ErrorLevel;
  return FALSE;
}
}
