// SPDX-License-Identifier: BSD-2-Clause-Patent
// The wrapped image services.
#include "ImageServices.h"
#include "AccessPolicy.h"
#include "ImageTable.h"
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

static EFI_IMAGE_START mFirmwareStartImage = nullptr;
static EFI_IMAGE_UNLOAD_SERVICE mFirmwareUnloadImage = nullptr;

// An image the firmware has let go has no loaded image protocol any more
// (an application that returned, a driver whose entry failed, an unloaded
// driver): give its pages back and forget it.
static VOID ReleaseDeparted(VOID) {
  for (UINTN Index = 0; Index < PROTECTED_IMAGES; ++Index) {
    PROTECTED_IMAGE *Image = ImageTableAt(Index);
    VOID *Loaded = nullptr;
    if (Image->Handle != nullptr &&
        EFI_ERROR(gBS->HandleProtocol(Image->Handle, &gEfiLoadedImageProtocolGuid, &Loaded))) {
      AccessPolicyRelease(Image);
    }
  }
}

static VOID Say(CONST CHAR8 *What, CONST CHAR8 *Problem) {
  if (gST->ConOut != nullptr) {
    Print(u"Protect: %a: %a\r\n", What, Problem);
  }
}

// Before the image runs: record it, map all of memory by the policy and the
// image by its sections. An image that cannot be protected is not started.
static EFI_STATUS EFIAPI ProtectedStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return mFirmwareStartImage(ImageHandle, ExitDataSize, ExitData);
  }
  PROTECTED_IMAGE *Image = nullptr;
  CONST CHAR8 *Problem = nullptr;
  Status = ImageTableAdd(ImageHandle, Loaded, &Image, &Problem);
  if (!EFI_ERROR(Status)) {
    Status = AccessPolicyApply(&Problem);
  }
  if (EFI_ERROR(Status)) {
    Say("an image is not started", Problem);
    if (Image != nullptr) {
      AccessPolicyRelease(Image);
    }
    return Status;
  }
  Status = mFirmwareStartImage(ImageHandle, ExitDataSize, ExitData);
  ReleaseDeparted();
  return Status;
}

static EFI_STATUS EFIAPI ProtectedUnloadImage(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = mFirmwareUnloadImage(ImageHandle);
  ReleaseDeparted();
  return Status;
}

VOID ImageServicesHook(VOID) {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  mFirmwareStartImage = gBS->StartImage;
  mFirmwareUnloadImage = gBS->UnloadImage;
  gBS->StartImage = ProtectedStartImage;
  gBS->UnloadImage = ProtectedUnloadImage;
  gBS->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  ((EFI_CALCULATE_CRC32)gBS->CalculateCrc32)(gBS, gBS->Hdr.HeaderSize, &Crc);
  gBS->Hdr.CRC32 = Crc;
  gBS->RestoreTPL(Tpl);
}
