// The twelve print routines: parameter checks, then the shared engine.
#include <Library/PrintLib.h>
#include <Library/DebugLib.h>
#include "PrintEngine.h"

// Misuse is reported through the debug library, which returns; the routine
// then goes on as its checks describe.
#define PRINT_REPORT(Description)                                                                                      \
  do {                                                                                                                 \
    if (DebugAssertEnabled()) {                                                                                        \
      DebugAssert(__FILE__, __LINE__, Description);                                                                    \
    }                                                                                                                  \
  } while (FALSE)

template <class C>
static constexpr UINTN MaximumLength = sizeof(C) == 1 ? PcdMaximumAsciiStringLength : PcdMaximumUnicodeStringLength;

template <class OutChar, class FormatChar, class Arguments>
static UINTN EFIAPI Print(OutChar *StartOfBuffer, UINTN BufferSize, const FormatChar *FormatString, Arguments Args) {
  // CHAR16 buffers and formats must be 2-byte aligned; at an odd address the
  // call still goes ahead (the engine reaches them byte-wise).
  if constexpr (sizeof(OutChar) == 2) {
    if (((UINTN)StartOfBuffer & BIT0) != 0) {
      PRINT_REPORT("((UINTN) StartOfBuffer & BIT0) == 0");
    }
  }
  if constexpr (sizeof(FormatChar) == 2) {
    if (((UINTN)FormatString & BIT0) != 0) {
      PRINT_REPORT("((UINTN) FormatString & BIT0) == 0");
    }
  }

  UINTN N = BufferSize / sizeof(OutChar);
  if (N == 0) {
    return 0;
  }
  if (StartOfBuffer == nullptr) {
    PRINT_REPORT("StartOfBuffer != NULL");
    return 0;
  }
  if (FormatString == nullptr) {
    PRINT_REPORT("FormatString != NULL");
    return 0;
  }
  if (N > MaximumLength<OutChar>) {
    if constexpr (sizeof(OutChar) == 2) {
      PRINT_REPORT("BufferSize / sizeof (CHAR16) <= PcdMaximumUnicodeStringLength");
    } else {
      PRINT_REPORT("BufferSize <= PcdMaximumAsciiStringLength");
    }
    return 0;
  }
  UINTN FirstRun;
  if (PrintEngine::FormatLongerThan<FormatChar>((const UINT8 *)FormatString, MaximumLength<FormatChar>, FirstRun)) {
    if constexpr (sizeof(FormatChar) == 2) {
      PRINT_REPORT("StrLen (FormatString) <= PcdMaximumUnicodeStringLength");
    } else {
      PRINT_REPORT("AsciiStrLen (FormatString) <= PcdMaximumAsciiStringLength");
    }
    return 0;
  }
  return PrintEngine::Format<OutChar, FormatChar>((UINT8 *)StartOfBuffer, N, (const UINT8 *)FormatString, FirstRun,
                                                  Args);
}

extern "C" {

UINTN EFIAPI UnicodeVSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, VA_LIST Marker) {
  return Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::VaListArguments{Marker});
}

UINTN EFIAPI UnicodeBSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, BASE_LIST Marker) {
  return Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::BaseListArguments{Marker});
}

UINTN EFIAPI UnicodeSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::VaListArguments{Marker});
  VA_END(Marker);
  return Count;
}

UINTN EFIAPI UnicodeVSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString,
                                       VA_LIST Marker) {
  return Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::VaListArguments{Marker});
}

UINTN EFIAPI UnicodeBSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString,
                                       BASE_LIST Marker) {
  return Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::BaseListArguments{Marker});
}

UINTN EFIAPI UnicodeSPrintAsciiFormat(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::VaListArguments{Marker});
  VA_END(Marker);
  return Count;
}

UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker) {
  return Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::VaListArguments{Marker});
}

UINTN EFIAPI AsciiBSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, BASE_LIST Marker) {
  return Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::BaseListArguments{Marker});
}

UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::VaListArguments{Marker});
  VA_END(Marker);
  return Count;
}

UINTN EFIAPI AsciiVSPrintUnicodeFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString,
                                       VA_LIST Marker) {
  return Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::VaListArguments{Marker});
}

UINTN EFIAPI AsciiBSPrintUnicodeFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString,
                                       BASE_LIST Marker) {
  return Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::BaseListArguments{Marker});
}

UINTN EFIAPI AsciiSPrintUnicodeFormat(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = Print(StartOfBuffer, BufferSize, FormatString, PrintEngine::VaListArguments{Marker});
  VA_END(Marker);
  return Count;
}

} // extern "C"
