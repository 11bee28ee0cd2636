// SPDX-License-Identifier: BSD-2-Clause-Patent
// The runtime services of the running module.
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {
EFI_RUNTIME_SERVICES *gRT = nullptr;

RETURN_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  gRT = SystemTable != nullptr ? SystemTable->RuntimeServices : nullptr;
  return EFI_SUCCESS;
}
}
