// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug library class. Each module binds one instance at build time:
// UefiDebugLibConOut (reports on the console), BaseDebugLibNull (silent), or,
// in host tests, a recording instance.
#pragma once
#include <Base.h>

#define DEBUG_INIT 0x00000001u
#define DEBUG_WARN 0x00000002u
#define DEBUG_INFO 0x00000040u
#define DEBUG_VERBOSE 0x00400000u
#define DEBUG_ERROR 0x80000000u

extern "C" {
// Prints a debug message when ErrorLevel is enabled in the build.
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...);
// Reports a failed check: source file, line and the text of the check.
VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);
BOOLEAN EFIAPI DebugAssertEnabled(VOID);
BOOLEAN EFIAPI DebugPrintEnabled(VOID);
BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel);
}

// ASSERT reports the check's text as written, macros expanded, with
// __FILE__ relative to the repository root: the build maps the source
// directory away, so reports and images do not depend on the build machine.
#define _KIT_ASSERT_EXPANDED(Text) #Text
#define _KIT_ASSERT_STRING(Expression) _KIT_ASSERT_EXPANDED(Expression)
#define ASSERT(Expression)                                               \
  do {                                                                   \
    if (DebugAssertEnabled()) {                                          \
      if (!(Expression)) {                                               \
        DebugAssert(__FILE__, __LINE__, _KIT_ASSERT_STRING(Expression)); \
      }                                                                  \
    }                                                                    \
  } while (FALSE)

#define DEBUG(Arguments)       \
  do {                         \
    if (DebugPrintEnabled()) { \
      DebugPrint Arguments;    \
    }                          \
  } while (FALSE)

// On an error status: the status by name, then the failed check "!EFI_ERROR (Status)".
#define ASSERT_EFI_ERROR(StatusParameter)                                            \
  do {                                                                               \
    if (DebugAssertEnabled()) {                                                      \
      if (EFI_ERROR(StatusParameter)) {                                              \
        DEBUG((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter)); \
        DebugAssert(__FILE__, __LINE__, "!EFI_ERROR (" #StatusParameter ")");        \
      }                                                                              \
    }                                                                                \
  } while (FALSE)
