// SPDX-License-Identifier: BSD-2-Clause-Patent
// String lengths of CHAR16 and CHAR8 text.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

extern "C" {
UINTN EFIAPI StrnLenS(CONST CHAR16 *String, UINTN MaxSize) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  // The bound is tested first, so String[MaxSize] is never read; text without a terminator gives
  // MaxSize.
  while (Length < MaxSize && String[Length] != u'\0') {
    Length++;
  }
  return Length;
}

UINTN EFIAPI AsciiStrnLenS(CONST CHAR8 *String, UINTN MaxSize) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  // With MaxSize 3, "abcd" gives 3 and "ab" gives 2.
  while (Length < MaxSize && String[Length] != '\0') {
    Length++;
  }
  return Length;
}

UINTN EFIAPI StrLen(CONST CHAR16 *String) {
  ASSERT(String != nullptr);
  // With checks off the ASSERT stops nothing, so null must leave here before the loop reads
  // String[0].
  if (String == nullptr) {
    return 0;
  }
  ASSERT(((UINTN)String & BIT0) == 0);
  UINTN Length = 0;
  while (String[Length] != u'\0') {
    Length++;
  }
  ASSERT(Length <= PcdMaximumUnicodeStringLength);
  return Length;
}

UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String) {
  ASSERT(String != nullptr);
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (String[Length] != '\0') {
    Length++;
  }
  // Tested after the scan, so the maximum does not bound the reading.
  ASSERT(Length <= PcdMaximumAsciiStringLength);
  return Length;
}
}
