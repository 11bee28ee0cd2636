// SPDX-License-Identifier: BSD-2-Clause-Patent
// The entry of PrintLibAll.efi and PrintLibNone.efi, the two images whose
// difference is the print library's size (see CMakeLists.txt): it uses nothing,
// so that what the images hold besides the start-up is the routines that the
// link keeps.
#include <Uefi.h>

extern "C" EFI_STATUS EFIAPI PrintLibSizeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  return EFI_SUCCESS;
}
