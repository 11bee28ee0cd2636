// SPDX-License-Identifier: BSD-2-Clause-Patent
// Print9Protocol: the interface Quellan publishes. Ten 64-bit slots, no
// header or data: seven of the kit's formatting routines, ShowCounter, and
// two slots that are always null. No slot takes the interface pointer.
#pragma once
#include <Library/PrintLib.h>

// Fixes the binary contract between the driver that fills the function table and the modules that
// call through it. A caller finds the table by this GUID and then calls a slot directly, so GUID
// bytes, slot order and signatures must agree on both sides. The assertions tie all three down at
// compile time: the GUID's memory image, each slot's offset, and each formatting slot's match with
// the print library's prototype.
#define PRINT9_PROTOCOL_GUID                         \
  {                                                  \
    0xF05976EF, 0x83F1, 0x4F3D, {                    \
      0x86, 0x19, 0xF7, 0x59, 0x5D, 0x41, 0xE5, 0x61 \
    }                                                \
  }
// The sixteen bytes the GUID occupies in memory.
static_assert(KitGuidHasBytes(EFI_GUID PRINT9_PROTOCOL_GUID,
                              EFI_GUID_BYTES{0xEF, 0x76, 0x59, 0xF0, 0xF1, 0x83, 0x3D, 0x4F, 0x86, 0x19, 0xF7, 0x59,
                                             0x5D, 0x41, 0xE5, 0x61}));

// Prints Quellan's interrupt counter on the console; always EFI_SUCCESS.
typedef EFI_STATUS(EFIAPI *PRINT9_SHOW_COUNTER)(VOID);

// BufferSize counts bytes, not characters: a CHAR16 array of 33 elements is passed as 66. The BS
// forms take arguments already gathered in a BASE_LIST, the S forms take them directly.
typedef UINTN(EFIAPI *PRINT9_UNICODE_BS_PRINT)(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString,
                                               BASE_LIST Marker);
typedef UINTN(EFIAPI *PRINT9_UNICODE_S_PRINT)(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, ...);
// The format's character width is independent of the output's: here a CHAR8 format produces CHAR16
// text.
typedef UINTN(EFIAPI *PRINT9_UNICODE_BS_PRINT_ASCII_FORMAT)(CHAR16 *StartOfBuffer, UINTN BufferSize,
                                                            CONST CHAR8 *FormatString, BASE_LIST Marker);
// With CHAR8 output, bytes and characters are the same count.
typedef UINTN(EFIAPI *PRINT9_ASCII_BS_PRINT)(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString,
                                             BASE_LIST Marker);
typedef UINTN(EFIAPI *PRINT9_ASCII_S_PRINT)(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...);
typedef UINTN(EFIAPI *PRINT9_ASCII_BS_PRINT_UNICODE_FORMAT)(CHAR8 *StartOfBuffer, UINTN BufferSize,
                                                            CONST CHAR16 *FormatString, BASE_LIST Marker);
typedef UINTN(EFIAPI *PRINT9_ASCII_S_PRINT_UNICODE_FORMAT)(CHAR8 *StartOfBuffer, UINTN BufferSize,
                                                           CONST CHAR16 *FormatString, ...);

// Callers reach a slot by its offset, slot number times 8: ShowCounter is slot 3, at 0x18.
// Reordering or inserting members would make modules already built call the wrong routine.
typedef struct {
  PRINT9_UNICODE_BS_PRINT UnicodeBSPrint;
  PRINT9_UNICODE_S_PRINT UnicodeSPrint;
  PRINT9_UNICODE_BS_PRINT_ASCII_FORMAT UnicodeBSPrintAsciiFormat;
  PRINT9_SHOW_COUNTER ShowCounter;
  // Holds its place so that the slots after it keep their offsets; without it AsciiBSPrint would
  // move from 0x28 to 0x20. It is null, so it must not be called.
  VOID *Reserved4;
  PRINT9_ASCII_BS_PRINT AsciiBSPrint;
  PRINT9_ASCII_S_PRINT AsciiSPrint;
  PRINT9_ASCII_BS_PRINT_UNICODE_FORMAT AsciiBSPrintUnicodeFormat;
  PRINT9_ASCII_S_PRINT_UNICODE_FORMAT AsciiSPrintUnicodeFormat;
  // No slot follows, but it keeps the table at its full size.
  VOID *Reserved9;
} PRINT9_PROTOCOL;

// Ten pointers of 8 bytes; this holds only where pointers are 64 bits wide.
static_assert(sizeof(PRINT9_PROTOCOL) == 80);
static_assert(__builtin_offsetof(PRINT9_PROTOCOL, UnicodeBSPrint) == 0x00);
static_assert(__builtin_offsetof(PRINT9_PROTOCOL, UnicodeSPrint) == 0x08);
static_assert(__builtin_offsetof(PRINT9_PROTOCOL, UnicodeBSPrintAsciiFormat) == 0x10);
static_assert(__builtin_offsetof(PRINT9_PROTOCOL, ShowCounter) == 0x18);
static_assert(__builtin_offsetof(PRINT9_PROTOCOL, Reserved4) == 0x20);
static_assert(__builtin_offsetof(PRINT9_PROTOCOL, AsciiBSPrint) == 0x28);
static_assert(__builtin_offsetof(PRINT9_PROTOCOL, AsciiSPrint) == 0x30);
static_assert(__builtin_offsetof(PRINT9_PROTOCOL, AsciiBSPrintUnicodeFormat) == 0x38);
static_assert(__builtin_offsetof(PRINT9_PROTOCOL, AsciiSPrintUnicodeFormat) == 0x40);
static_assert(__builtin_offsetof(PRINT9_PROTOCOL, Reserved9) == 0x48);

// The slot types are the print library's own prototypes.
static_assert(__is_same(PRINT9_UNICODE_BS_PRINT, decltype(&UnicodeBSPrint)));
// An exact type match lets the driver store the library's routines in the slots without casts, so
// a changed prototype stops the build.
static_assert(__is_same(PRINT9_UNICODE_S_PRINT, decltype(&UnicodeSPrint)));
static_assert(__is_same(PRINT9_UNICODE_BS_PRINT_ASCII_FORMAT, decltype(&UnicodeBSPrintAsciiFormat)));
static_assert(__is_same(PRINT9_ASCII_BS_PRINT, decltype(&AsciiBSPrint)));
static_assert(__is_same(PRINT9_ASCII_S_PRINT, decltype(&AsciiSPrint)));
static_assert(__is_same(PRINT9_ASCII_BS_PRINT_UNICODE_FORMAT, decltype(&AsciiBSPrintUnicodeFormat)));
static_assert(__is_same(PRINT9_ASCII_S_PRINT_UNICODE_FORMAT, decltype(&AsciiSPrintUnicodeFormat)));

// Each module that names gPrint9ProtocolGuid in its PROTOCOLS gets its own
// copy, defined in its generated start-up source (Kit/cmake/Kit.cmake).
extern "C" EFI_GUID gPrint9ProtocolGuid;
