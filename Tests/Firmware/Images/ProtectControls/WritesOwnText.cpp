// SPDX-License-Identifier: BSD-2-Clause-Patent
// WritesOwnText.efi: writes a byte of its own code (its entry function's
// first byte, written back as it was), which an image that declares
// NX_COMPAT promises never to do. Under Protect.efi the write faults and is
// reported; without it the application says it wrote. Test-only.
#include <Library/UefiLib.h>

extern "C" EFI_STATUS EFIAPI WritesOwnTextMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  // volatile: the compiler may not drop a store of the value just read.
  volatile UINT8 *Code = (volatile UINT8 *)(UINTN)&WritesOwnTextMain;
  Code[0] = Code[0];
  Print(u"WritesOwnText: wrote its own code\r\n");
  return EFI_SUCCESS;
}
