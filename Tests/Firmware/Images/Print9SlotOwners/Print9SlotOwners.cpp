// SPDX-License-Identifier: BSD-2-Clause-Patent
// Print9SlotOwners.efi: lists every Print9Protocol instance installed and
// says of each of its ten slots whether it is null or lies inside a loaded
// image (between a LoadedImage's ImageBase and ImageBase + ImageSize), and
// which image: the file path it was loaded from. A slot outside every loaded
// image points at memory the firmware may have given to anything since.
// Only an instance whose slots all lie in one image other than this one has
// its ShowCounter called. Returns EFI_SUCCESS when every slot that is not
// null lies in a loaded image. Test-only: never shipped.
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Print9.h>

#define PRINT9_SLOTS 10
static_assert(sizeof(PRINT9_PROTOCOL) == PRINT9_SLOTS * sizeof(VOID *));

// The longest file path shown; a longer one is cut.
#define SHOWN_PATH_LENGTH 63

// The handle of the loaded image that holds Address, or nullptr.
static EFI_HANDLE ImageHolding(UINTN Address, EFI_HANDLE *Images, UINTN ImageCount, EFI_LOADED_IMAGE_PROTOCOL **Found) {
  for (UINTN Index = 0; Index < ImageCount; ++Index) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Images[Index], &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
      continue;
    }
    UINTN Base = (UINTN)Loaded->ImageBase;
    if (Address >= Base && Address - Base < Loaded->ImageSize) {
      *Found = Loaded;
      return Images[Index];
    }
  }
  return nullptr;
}

// The image's file path, e.g. "\Quellan.efi", when its path starts with a
// file path node; otherwise an empty text. Reads only within the node.
static VOID ImagePath(CONST EFI_LOADED_IMAGE_PROTOCOL *Loaded, CHAR16 *Path) {
  Path[0] = 0;
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = Loaded->FilePath;
  if (Node == nullptr || Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) {
    return;
  }
  UINTN Length = (UINTN)(Node->Length[0] | (Node->Length[1] << 8));
  if (Length < sizeof(FILEPATH_DEVICE_PATH)) {
    return;
  }
  // The name follows the header, two bytes a character and not aligned.
  CONST UINT8 *Name = (CONST UINT8 *)Node + sizeof(FILEPATH_DEVICE_PATH);
  UINTN Characters = (Length - sizeof(FILEPATH_DEVICE_PATH)) / 2;
  UINTN Shown = 0;
  while (Shown < Characters && Shown < SHOWN_PATH_LENGTH) {
    CHAR16 Character = (CHAR16)(Name[2 * Shown] | (Name[2 * Shown + 1] << 8));
    if (Character == 0) {
      break;
    }
    Path[Shown++] = Character;
  }
  Path[Shown] = 0;
}

extern "C" EFI_STATUS EFIAPI Print9SlotOwnersMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) SystemTable;
  UINTN InstanceCount = 0;
  EFI_HANDLE *Instances = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gPrint9ProtocolGuid, nullptr, &InstanceCount, &Instances);
  if (EFI_ERROR(Status)) {
    Print(u"No Print9Protocol instance: %r\r\n", Status);
    return Status;
  }
  UINTN ImageCount = 0;
  EFI_HANDLE *Images = nullptr;
  Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &ImageCount, &Images);
  if (EFI_ERROR(Status)) {
    Print(u"No loaded image: %r\r\n", Status);
    FreePool(Instances);
    return Status;
  }

  Print(u"Print9Protocol instances: %u\r\n", (UINT32)InstanceCount);
  UINTN Outside = 0;
  for (UINTN Instance = 0; Instance < InstanceCount; ++Instance) {
    PRINT9_PROTOCOL *Print9 = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Instances[Instance], &gPrint9ProtocolGuid, (VOID **)&Print9))) {
      Print(u"Instance %u: gone\r\n", (UINT32)Instance + 1);
      continue;
    }
    VOID *CONST *Slots = (VOID * CONST *)Print9;
    // The one image other than this application that holds every slot, if any.
    EFI_HANDLE Owner = nullptr;
    BOOLEAN OneOwner = TRUE;
    for (UINTN Slot = 0; Slot < PRINT9_SLOTS; ++Slot) {
      if (Slots[Slot] == nullptr) {
        Print(u"Instance %u slot %u: null\r\n", (UINT32)Instance + 1, (UINT32)Slot);
        continue;
      }
      EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
      EFI_HANDLE Image = ImageHolding((UINTN)Slots[Slot], Images, ImageCount, &Loaded);
      if (Image == nullptr) {
        Print(u"Instance %u slot %u: outside every loaded image\r\n", (UINT32)Instance + 1, (UINT32)Slot);
        ++Outside;
        OneOwner = FALSE;
        continue;
      }
      CHAR16 Path[SHOWN_PATH_LENGTH + 1];
      ImagePath(Loaded, Path);
      Print(u"Instance %u slot %u: in %s%s\r\n", (UINT32)Instance + 1, (UINT32)Slot,
            Image == ImageHandle ? u"this application " : u"", Path[0] != 0 ? Path : u"an image without a file path");
      if (Image == ImageHandle || (Owner != nullptr && Owner != Image)) {
        OneOwner = FALSE;
      }
      Owner = Image;
    }
    if (OneOwner && Owner != nullptr && Print9->ShowCounter != nullptr) {
      Print(u"Instance %u ShowCounter: ", (UINT32)Instance + 1);
      Print9->ShowCounter();
    }
  }
  FreePool(Images);
  FreePool(Instances);
  if (Outside != 0) {
    Print(u"%u slots lie outside every loaded image\r\n", (UINT32)Outside);
    return EFI_NOT_FOUND;
  }
  Print(u"Every slot that is not null lies in a loaded image\r\n");
  return EFI_SUCCESS;
}
