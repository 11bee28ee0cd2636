// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool allocation through the boot services.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {
// Every firmware error becomes a null pointer and the status is dropped; gBS must be set before
// the first call.
VOID *EFIAPI AllocatePool(UINTN AllocationSize) {
  VOID *Buffer = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Buffer);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return Buffer;
}

// A failed allocation skips the fill and reaches the caller as null.
VOID *EFIAPI AllocateZeroPool(UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  if (Buffer != nullptr) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

// With no return value, a failed free shows only through the assertion.
VOID EFIAPI FreePool(VOID *Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR(Status);
}
}
