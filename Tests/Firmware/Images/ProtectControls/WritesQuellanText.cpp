// SPDX-License-Identifier: BSD-2-Clause-Patent
// WritesQuellanText.efi: writes a byte of Quellan's code, the first byte of
// the function its Print9Protocol's ShowCounter slot points at (written back
// as it was). Under Protect.efi the write faults and is reported as a write
// to Quellan's .text by this image; without it the application says it
// wrote. Test-only.
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Print9.h>

extern "C" EFI_STATUS EFIAPI WritesQuellanTextMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  PRINT9_PROTOCOL *Print9 = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gPrint9ProtocolGuid, nullptr, (VOID **)&Print9);
  if (EFI_ERROR(Status) || Print9->ShowCounter == nullptr) {
    Print(u"WritesQuellanText: no Print9Protocol with a ShowCounter\r\n");
    return EFI_NOT_FOUND;
  }
  // volatile: the compiler may not drop a store of the value just read.
  volatile UINT8 *Code = (volatile UINT8 *)(UINTN)Print9->ShowCounter;
  Code[0] = Code[0];
  Print(u"WritesQuellanText: wrote Quellan's code\r\n");
  return EFI_SUCCESS;
}
