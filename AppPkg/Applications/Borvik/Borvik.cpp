// SPDX-License-Identifier: BSD-2-Clause-Patent
// Borvik: says that it raises an interrupt, then raises vector 65. The line
// is on the console before the interrupt, whatever the interrupt does.
#include <Library/UefiLib.h>

#include "GenerateInterrupt.h"

extern "C" EFI_STATUS EFIAPI DemoMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;

  Print(u"Generate a Interrupt\n");
  GenerateInterrupt();
  return EFI_SUCCESS;
}
