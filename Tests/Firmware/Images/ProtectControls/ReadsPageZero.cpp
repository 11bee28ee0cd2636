// SPDX-License-Identifier: BSD-2-Clause-Patent
// ReadsPageZero.efi: reads four bytes in page 0, where a null pointer's
// fields lie. Under Protect.efi the read faults and is reported as a read in
// page 0 by this image; without it the application says it read. Test-only.
#include <Library/UefiLib.h>

// The address read, in a volatile variable: the compiler cannot know it is
// null-ish, so it neither drops the read nor turns it into a trap.
static volatile UINTN mPageZeroAddress = 0x10;

extern "C" EFI_STATUS EFIAPI ReadsPageZeroMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  UINT32 Value = *(volatile UINT32 *)mPageZeroAddress;
  (VOID) Value;
  Print(u"ReadsPageZero: read page 0\r\n");
  return EFI_SUCCESS;
}
