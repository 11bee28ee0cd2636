// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image entry of an application.
#include <Library/UefiApplicationEntryPoint.h>

// Runs the library constructors before the module's entry points, which may rely on what those set
// up; the entry list's status goes back to the firmware.
extern "C" KIT_MODULE_ENTRY_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                       EFI_SYSTEM_TABLE *SystemTable) {
  ProcessLibraryConstructorList(ImageHandle, SystemTable);
  return ProcessModuleEntryPointList(ImageHandle, SystemTable);
}
