// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boot-services pool allocation. Every block is EfiBootServicesData.
#pragma once
#include <Uefi.h>

extern "C" {
// A block of AllocationSize bytes, uninitialised; null when the pool has none.
VOID *EFIAPI AllocatePool(UINTN AllocationSize);
// As AllocatePool, then filled with zeros.
VOID *EFIAPI AllocateZeroPool(UINTN AllocationSize);
// Gives a block of AllocatePool or AllocateZeroPool back.
VOID EFIAPI FreePool(VOID *Buffer);
}
