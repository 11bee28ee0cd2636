// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image handle, system table and boot services of the running module.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

// The checks below report their text with this spelling of the null pointer
// (kept out of clang-format's reach: the spacing is part of the report).
// clang-format off
#define TABLE_NULL_POINTER ((void *) 0)
// clang-format on

extern "C" {
EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;

RETURN_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT(gImageHandle != TABLE_NULL_POINTER);

  gST = SystemTable;
  ASSERT(gST != TABLE_NULL_POINTER);

  // A missing system table has already been reported; there is no table to
  // take the boot services from.
  gBS = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
  ASSERT(gBS != TABLE_NULL_POINTER);

  return EFI_SUCCESS;
}
}
