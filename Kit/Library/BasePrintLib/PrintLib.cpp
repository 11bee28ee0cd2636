// SPDX-License-Identifier: BSD-2-Clause-Patent
// The twelve print routines: parameter checks, then the shared engine.
#include <Library/PrintLib.h>
#include <Library/DebugLib.h>
#include "PrintEngine.h"

// On x86-64 under the UEFI calling convention a VA_LIST is a plain pointer
// into the caller's 8-byte argument slots, as a BASE_LIST is: both routines
// of a pair hand the engine the same slot pointer.
static_assert(__is_same(VA_LIST, char *), "VA_LIST must be a pointer over the argument slots");
static_assert(sizeof(VA_LIST) == sizeof(BASE_LIST) && sizeof(*BASE_LIST{}) == 8);

// Misuse is reported through the debug library, which returns; the routine
// then goes on as its checks describe.
#define PRINT_REPORT(Description)                   \
  do {                                              \
    if (DebugAssertEnabled()) {                     \
      DebugAssert(__FILE__, __LINE__, Description); \
    }                                               \
  } while (FALSE)

static_assert(PcdMaximumAsciiStringLength == PcdMaximumUnicodeStringLength, "one format length limit");

// The widths of a routine's output and format characters, as one argument
// (the routines then pass their own four in place): bit 0 the output's shift
// (CHAR16: 1), bit 1 the format's.
enum : UINTN { Char8 = 0, Char16Out = 1, Char16Format = 2 };

// Checks the parameters of a print routine whose widths Mode gives, then
// formats.
static UINTN CheckAndFormat(VOID *StartOfBuffer, UINTN BufferSize, const VOID *FormatString, const UINT64 *Slots,
                            UINTN Mode) {
  UINTN OutShift = Mode & Char16Out;
  UINTN FormatShift = Mode >> 1;
  // CHAR16 buffers and formats must be 2-byte aligned; at an odd address the
  // call still goes ahead (the engine reaches them byte-wise).
  if (OutShift != 0 && ((UINTN)StartOfBuffer & BIT0) != 0) {
    PRINT_REPORT("((UINTN) StartOfBuffer & BIT0) == 0");
  }
  if (FormatShift != 0 && ((UINTN)FormatString & BIT0) != 0) {
    PRINT_REPORT("((UINTN) FormatString & BIT0) == 0");
  }

  UINTN N = BufferSize >> OutShift;
  if (N != 0) {
    if (StartOfBuffer == nullptr) {
      PRINT_REPORT("StartOfBuffer != NULL");
      return 0;
    }
    if (FormatString == nullptr) {
      PRINT_REPORT("FormatString != NULL");
      return 0;
    }
    if (N > (OutShift != 0 ? PcdMaximumUnicodeStringLength : PcdMaximumAsciiStringLength)) {
      if (OutShift != 0) {
        PRINT_REPORT("BufferSize / sizeof (CHAR16) <= PcdMaximumUnicodeStringLength");
      } else {
        PRINT_REPORT("BufferSize <= PcdMaximumAsciiStringLength");
      }
      return 0;
    }
  } else if (FormatString == nullptr) {
    return 0; // nothing to write and nothing to check
  }

  // The format's length is checked even when nothing is to be written: it
  // is read up to its terminator, and no further than one character past
  // the maximum.
  const UINT8 *Format = (const UINT8 *)FormatString;
  UINTN Length = PrintEngine::Measure(Format, FormatShift, PcdMaximumAsciiStringLength + 1);
  if (Length > PcdMaximumAsciiStringLength) {
    if (FormatShift != 0) {
      PRINT_REPORT("StrLen (FormatString) <= PcdMaximumUnicodeStringLength");
    } else {
      PRINT_REPORT("AsciiStrLen (FormatString) <= PcdMaximumAsciiStringLength");
    }
    return 0;
  }
  if (N == 0) {
    return 0;
  }
  return PrintEngine::Format((UINT8 *)StartOfBuffer, N, OutShift, Format, FormatShift, Slots);
}

#define SLOTS(Marker) ((const UINT64 *)(Marker))

extern "C" {

UINTN EFIAPI UnicodeVSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, VA_LIST Marker) {
  return CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char16Out | Char16Format);
}

UINTN EFIAPI UnicodeBSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, BASE_LIST Marker) {
  return CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char16Out | Char16Format);
}

UINTN EFIAPI UnicodeSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char16Out | Char16Format);
  VA_END(Marker);
  return Count;
}

UINTN EFIAPI UnicodeVSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString,
                                       VA_LIST Marker) {
  return CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char16Out);
}

UINTN EFIAPI UnicodeBSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString,
                                       BASE_LIST Marker) {
  return CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char16Out);
}

UINTN EFIAPI UnicodeSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char16Out);
  VA_END(Marker);
  return Count;
}

UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker) {
  return CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char8);
}

UINTN EFIAPI AsciiBSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, BASE_LIST Marker) {
  return CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char8);
}

UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char8);
  VA_END(Marker);
  return Count;
}

UINTN EFIAPI AsciiVSPrintUnicodeFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString,
                                       VA_LIST Marker) {
  return CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char16Format);
}

UINTN EFIAPI AsciiBSPrintUnicodeFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString,
                                       BASE_LIST Marker) {
  return CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char16Format);
}

UINTN EFIAPI AsciiSPrintUnicodeFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = CheckAndFormat(StartOfBuffer, BufferSize, FormatString, SLOTS(Marker), Char16Format);
  VA_END(Marker);
  return Count;
}

} // extern "C"
