// SPDX-License-Identifier: BSD-2-Clause-Patent
// RunsStack.efi: copies a small function into a local array on the stack and
// calls it, which an image that declares NX_COMPAT promises never to do.
// Under Protect.efi the call faults and is reported as an execute on the
// stack, called from this image; without it the function returns 42.
// Test-only.
#include "ControlCode.h"
#include <Library/UefiLib.h>

extern "C" EFI_STATUS EFIAPI RunsStackMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  volatile UINT8 Code[CONTROL_CODE_BYTES];
  ControlCodeCopy(Code);
  UINT32 Result = ((CONTROL_CODE)(UINTN)&Code[0])();
  Print(u"RunsStack: ran code from the stack: %u\r\n", Result);
  return EFI_SUCCESS;
}
