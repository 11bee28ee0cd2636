// SPDX-License-Identifier: BSD-2-Clause-Patent
// The wrapped services.
#include "ImageServices.h"
#include "AccessPolicy.h"
#include "FaultHandler.h"
#include "ImageTable.h"
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

static constexpr EFI_EXCEPTION_TYPE DEBUG_VECTOR = 1;
static constexpr EFI_EXCEPTION_TYPE PAGE_FAULT_VECTOR = 14;

static EFI_IMAGE_LOAD mFirmwareLoadImage = nullptr;
static EFI_IMAGE_START mFirmwareStartImage = nullptr;
static EFI_IMAGE_UNLOAD_SERVICE mFirmwareUnloadImage = nullptr;
static EFI_CPU_REGISTER_INTERRUPT_HANDLER mFirmwareRegister = nullptr;
static EFI_HANDLE mSelf = nullptr;

// The address the wrapper returns to: the code that called the service.
#define CALLER() ((UINT64)(UINTN)__builtin_return_address(0))

// An image the firmware has let go has no loaded image protocol any more
// (an application that returned, a driver whose entry failed, an unloaded
// driver, an image that was loaded and unloaded unstarted): give its pages
// back and forget it.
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

// Records the image on ImageHandle; its sections are mapped at once, so that
// its code is read-only before anything else runs. An image that cannot be
// recorded is unloaded again and its load fails.
static EFI_STATUS Record(EFI_HANDLE ImageHandle, PROTECTED_IMAGE **Image, CONST CHAR8 **Problem) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    *Problem = "the image has no loaded image protocol";
    return Status;
  }
  return ImageTableAdd(ImageHandle, Loaded, Image, Problem);
}

static EFI_STATUS EFIAPI ProtectedLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, VOID *DevicePath,
                                            VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  EFI_STATUS Status =
      mFirmwareLoadImage(BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize, ImageHandle);
  if (EFI_ERROR(Status) && Status != EFI_SECURITY_VIOLATION) {
    return Status;
  }
  PROTECTED_IMAGE *Image = nullptr;
  CONST CHAR8 *Problem = nullptr;
  EFI_STATUS Recorded = Record(*ImageHandle, &Image, &Problem);
  if (!EFI_ERROR(Recorded)) {
    Recorded = AccessPolicyMapImage(Image);
    if (EFI_ERROR(Recorded)) {
      Problem = "no page for a page table";
    }
  }
  if (EFI_ERROR(Recorded)) {
    Say("an image is not loaded", Problem);
    mFirmwareUnloadImage(*ImageHandle);
    ReleaseDeparted();
    *ImageHandle = nullptr;
    return Recorded;
  }
  return Status;
}

// Before the image runs: record it (an image loaded before the driver, or
// past its wrapper), map all of memory by the policy and the image by its
// sections. An image that cannot be protected is not started.
static EFI_STATUS EFIAPI ProtectedStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  VOID *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Loaded))) {
    return mFirmwareStartImage(ImageHandle, ExitDataSize, ExitData);
  }
  PROTECTED_IMAGE *Image = nullptr;
  CONST CHAR8 *Problem = nullptr;
  EFI_STATUS Status = Record(ImageHandle, &Image, &Problem);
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
  if (ImageHandle == mSelf) {
    FaultHandlerReport("an unload of the protection", CALLER());
  }
  EFI_STATUS Status = mFirmwareUnloadImage(ImageHandle);
  ReleaseDeparted();
  return Status;
}

// The driver's vectors: a second handler is refused as the firmware refuses
// it (a second Protect.efi finds the vector taken); taking the handler away
// is a violation.
static EFI_STATUS EFIAPI ProtectedRegisterInterruptHandler(EFI_CPU_ARCH_PROTOCOL *This,
                                                           EFI_EXCEPTION_TYPE InterruptType,
                                                           EFI_CPU_INTERRUPT_HANDLER InterruptHandler) {
  if (InterruptType == PAGE_FAULT_VECTOR || InterruptType == DEBUG_VECTOR) {
    if (InterruptHandler == nullptr) {
      FaultHandlerReport(InterruptType == PAGE_FAULT_VECTOR ? "an unregistering of the page-fault handler"
                                                            : "an unregistering of the debug-exception handler",
                         CALLER());
    }
    return EFI_ALREADY_STARTED;
  }
  return mFirmwareRegister(This, InterruptType, InterruptHandler);
}

VOID ImageServicesHook(EFI_HANDLE Self, EFI_CPU_ARCH_PROTOCOL *Cpu) {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  mSelf = Self;
  mFirmwareLoadImage = gBS->LoadImage;
  mFirmwareStartImage = gBS->StartImage;
  mFirmwareUnloadImage = gBS->UnloadImage;
  mFirmwareRegister = Cpu->RegisterInterruptHandler;
  gBS->LoadImage = ProtectedLoadImage;
  gBS->StartImage = ProtectedStartImage;
  gBS->UnloadImage = ProtectedUnloadImage;
  Cpu->RegisterInterruptHandler = ProtectedRegisterInterruptHandler;
  gBS->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  ((EFI_CALCULATE_CRC32)gBS->CalculateCrc32)(gBS, gBS->Hdr.HeaderSize, &Crc);
  gBS->Hdr.CRC32 = Crc;
  gBS->RestoreTPL(Tpl);
}
