// SPDX-License-Identifier: BSD-2-Clause-Patent
// Vornak: finds Quellan's Print9Protocol and has it show its counter.
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Print9.h>

// The arguments are not used.
int main(int, char **) {
  PRINT9_PROTOCOL *Print9 = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gPrint9ProtocolGuid, nullptr, (VOID **)&Print9);
  // A table without a ShowCounter slot under this GUID is not the interface
  // Quellan publishes: there is nothing to call.
  if (EFI_ERROR(Status) || Print9 == nullptr || Print9->ShowCounter == nullptr) {
    Print(u"Can't find Print9Protocol.\n");
    return 0;
  }

  Print(u"Find Print9Protocol.\n");
  Print9->ShowCounter();
  Print(u"\n");
  return 0;
}
