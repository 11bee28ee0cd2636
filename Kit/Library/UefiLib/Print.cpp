// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kit's console print: format into a pool buffer, show it on ConOut,
// give the buffer back.
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// PcdUefiLibMaxPrintBufferSize characters and the terminator.
constexpr UINTN PrintBufferSize = (PcdUefiLibMaxPrintBufferSize + 1) * sizeof(CHAR16);
static_assert(PrintBufferSize == 642);

extern "C" UINTN EFIAPI Print(CONST CHAR16 *Format, ...) {
  CHAR16 *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, PrintBufferSize, (VOID **)&Buffer))) {
    return 0;
  }

  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = UnicodeVSPrint(Buffer, PrintBufferSize, Format, Marker);
  VA_END(Marker);

  if (Count > 0) {
    // Text that does not reach the console counts as nothing printed.
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
    if (ConOut == nullptr || EFI_ERROR(ConOut->OutputString(ConOut, Buffer))) {
      Count = 0;
    }
  }

  gBS->FreePool(Buffer);
  return Count;
}
