// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware tables a module reaches boot services through. The library's
// constructor fills them from the image's entry arguments.
#pragma once
#include <Uefi.h>

extern "C" {
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

RETURN_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}
