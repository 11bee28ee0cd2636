// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image entry of a boot-service driver.
#include <Library/UefiDriverEntryPoint.h>

extern "C" KIT_MODULE_ENTRY_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                       EFI_SYSTEM_TABLE *SystemTable) {
  ProcessLibraryConstructorList(ImageHandle, SystemTable);
  // The entry's status is the image's: an error makes the firmware unload it.
  return ProcessModuleEntryPointList(ImageHandle, SystemTable);
}
