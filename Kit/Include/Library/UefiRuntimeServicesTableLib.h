// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware's runtime services table, filled by the library's constructor.
#pragma once
#include <Uefi.h>

extern "C" {
extern EFI_RUNTIME_SERVICES *gRT;

RETURN_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}
