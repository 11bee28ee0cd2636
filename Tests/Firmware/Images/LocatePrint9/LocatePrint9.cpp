// SPDX-License-Identifier: BSD-2-Clause-Patent
// LocatePrint9.efi: asks the firmware for Print9Protocol and says whether it
// found it, then returns LocateProtocol's status. It needs no shell and writes
// its fixed lines to ConOut itself, so it runs on any firmware that starts an
// application, the print library playing no part in the answer.
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Print9.h>

extern "C" EFI_STATUS EFIAPI LocatePrint9Main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  VOID *Print9 = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gPrint9ProtocolGuid, nullptr, &Print9);
  CONST CHAR16 *Answer = EFI_ERROR(Status) ? u"Print9Protocol not found\r\n" : u"Print9Protocol found\r\n";
  if (SystemTable->ConOut != nullptr) {
    SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)Answer);
  }
  return Status;
}
