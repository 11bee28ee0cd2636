// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image entry of a boot-service driver and of an application: the two
// entry-point instances build this one source (see their CMakeLists.txt).
// Both headers are included so that the definition must match the prototype
// of each.
#include <Library/UefiApplicationEntryPoint.h>
#include <Library/UefiDriverEntryPoint.h>

extern "C" KIT_MODULE_ENTRY_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                       EFI_SYSTEM_TABLE *SystemTable) {
  ProcessLibraryConstructorList(ImageHandle, SystemTable);
  // The entry function's status is the image's: an error makes the firmware
  // unload a driver, and is an application's exit status.
  return ProcessModuleEntryPointList(ImageHandle, SystemTable);
}
