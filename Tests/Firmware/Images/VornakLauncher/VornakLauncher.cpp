// SPDX-License-Identifier: BSD-2-Clause-Patent
// Starts the Vornak image it carries the way a plain loader does: LoadImage
// from memory and StartImage, with no shell parameters on the new image's
// handle. Prints the status Vornak ended with.
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Vornak.efi, embedded by VornakImage.S.
extern "C" const UINT8 gVornakImage[];
extern "C" const UINT8 gVornakImageEnd[];

extern "C" EFI_STATUS EFIAPI VornakLauncherMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  Print(u"Starting Vornak without shell parameters\n");
  EFI_HANDLE Vornak = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, ImageHandle, nullptr, (VOID *)gVornakImage,
                                     (UINTN)(gVornakImageEnd - gVornakImage), &Vornak);
  if (EFI_ERROR(Status)) {
    Print(u"LoadImage: %r\n", Status);
    return Status;
  }
  Status = gBS->StartImage(Vornak, nullptr, nullptr);
  Print(u"Vornak ended with status 0x%lX\n", Status);
  return EFI_SUCCESS;
}
