// SPDX-License-Identifier: BSD-2-Clause-Patent
// RunsPool.efi: copies a small function into pool memory and calls it, which
// an image that declares NX_COMPAT promises never to do. Under Protect.efi
// the call faults and is reported as an execute in memory outside every image,
// called from this image; without it the function returns 42. Test-only.
#include "ControlCode.h"
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

extern "C" EFI_STATUS EFIAPI RunsPoolMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  VOID *Buffer = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiLoaderData, CONTROL_CODE_BYTES, &Buffer);
  if (EFI_ERROR(Status)) {
    Print(u"RunsPool: no pool: %r\r\n", Status);
    return Status;
  }
  ControlCodeCopy((volatile UINT8 *)Buffer);
  UINT32 Result = ((CONTROL_CODE)Buffer)();
  Print(u"RunsPool: ran code from pool: %u\r\n", Result);
  gBS->FreePool(Buffer);
  return EFI_SUCCESS;
}
