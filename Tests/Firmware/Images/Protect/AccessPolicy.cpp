// SPDX-License-Identifier: BSD-2-Clause-Patent
// The access policy: the memory map and the images' sections, as page bits.
#include "AccessPolicy.h"
#include "PageTables.h"
#include <Library/UefiBootServicesTableLib.h>

// The memory map, read into a buffer of the driver's own: reading it into
// pool would change the map being read. OVMF's map has about a hundred
// entries of 48 bytes.
#define MEMORY_MAP_BYTES (32 * 1024)
static UINT8 mMemoryMap[MEMORY_MAP_BYTES] __attribute__((aligned(8)));
static UINTN mMemoryMapSize = 0;
static UINTN mDescriptorSize = 0;
static BOOLEAN mServiceWritesSelf = FALSE;

// The firmware's own images, as they lay when the driver was loaded: the
// only memory besides the code of images under test that may be run.
#define FIRMWARE_IMAGES 256
typedef struct {
  UINT64 Base;
  UINT64 End;
} RANGE;
static RANGE mFirmwareImages[FIRMWARE_IMAGES];
static UINTN mFirmwareImageCount = 0;

static CONST EFI_MEMORY_DESCRIPTOR *Descriptor(UINTN Index) {
  return (CONST EFI_MEMORY_DESCRIPTOR *)(mMemoryMap + Index * mDescriptorSize);
}

static UINTN DescriptorCount(VOID) {
  return mDescriptorSize == 0 ? 0 : mMemoryMapSize / mDescriptorSize;
}

static CONST CHAR8 *ReadMemoryMap(VOID) {
  UINTN MapKey = 0;
  UINT32 Version = 0;
  UINTN Size = sizeof(mMemoryMap);
  UINTN DescriptorSize = 0;
  mServiceWritesSelf = TRUE;
  EFI_STATUS Status = ((EFI_GET_MEMORY_MAP)gBS->GetMemoryMap)(&Size, (EFI_MEMORY_DESCRIPTOR *)mMemoryMap, &MapKey,
                                                              &DescriptorSize, &Version);
  mServiceWritesSelf = FALSE;
  if (EFI_ERROR(Status) || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    mMemoryMapSize = 0;
    return "the memory map cannot be read into the driver's buffer";
  }
  mMemoryMapSize = Size;
  mDescriptorSize = DescriptorSize;
  return nullptr;
}

BOOLEAN AccessPolicyServiceWritesSelf(VOID) {
  return mServiceWritesSelf;
}

// An image's sections: headers and anything between sections read-only
// data; code read-only and executable; the rest not executable, writable
// only when its section is. Code is never made non-executable on the way,
// and nothing else ever executable.
static EFI_STATUS MapSections(CONST PROTECTED_IMAGE *Image, BOOLEAN DataWritable) {
  EFI_STATUS Status = PageTablesChange(Image->Base, Image->End, 0, PAGE_WRITABLE);
  UINT64 Covered = Image->Base;
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Image->SectionCount; ++Index) {
    CONST PROTECTED_SECTION *Section = &Image->Sections[Index];
    if (Section->Start > Covered) {
      Status = PageTablesChange(Covered, Section->Start, PAGE_NO_EXECUTE, 0);
    }
    if (Section->End > Covered) {
      Covered = Section->End;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Section->Executable) {
      // Code is never writable, whatever else its section says.
      Status = PageTablesChange(Section->Start, Section->End, 0, PAGE_WRITABLE | PAGE_NO_EXECUTE);
    } else if (Section->Writable && DataWritable) {
      Status = PageTablesChange(Section->Start, Section->End, PAGE_WRITABLE | PAGE_NO_EXECUTE, 0);
    } else {
      Status = PageTablesChange(Section->Start, Section->End, PAGE_NO_EXECUTE, PAGE_WRITABLE);
    }
  }
  if (!EFI_ERROR(Status) && Covered < Image->End) {
    Status = PageTablesChange(Covered, Image->End, PAGE_NO_EXECUTE, 0);
  }
  return Status;
}

// Makes [Start, End) not executable but for the images in it (the
// firmware's, the driver's and those under test), which keep their mapping.
static EFI_STATUS NoExecuteOutsideImages(UINT64 Start, UINT64 End) {
  for (UINT64 Cursor = Start; Cursor < End;) {
    // The image with the lowest start among those that reach past Cursor
    // and begin before End.
    UINT64 Base = End, Limit = End;
    for (UINTN Index = 0; Index < mFirmwareImageCount; ++Index) {
      if (mFirmwareImages[Index].End > Cursor && mFirmwareImages[Index].Base < Base) {
        Base = mFirmwareImages[Index].Base;
        Limit = mFirmwareImages[Index].End;
      }
    }
    for (UINTN Index = 0; Index <= PROTECTED_IMAGES; ++Index) {
      CONST PROTECTED_IMAGE *Image = Index < PROTECTED_IMAGES ? ImageTableAt(Index) : ImageTableSelf();
      if (Image->Handle != nullptr && Image->End > Cursor && Image->Base < Base) {
        Base = Image->Base;
        Limit = Image->End;
      }
    }
    if (Base > Cursor) {
      EFI_STATUS Status = PageTablesChange(Cursor, Base, PAGE_NO_EXECUTE, 0);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Cursor = Limit > Cursor ? Limit : Cursor;
  }
  return EFI_SUCCESS;
}

static EFI_STATUS Apply(VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  // Every type: pool and pages of a code type are no more code than data.
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < DescriptorCount(); ++Index) {
    CONST EFI_MEMORY_DESCRIPTOR *Entry = Descriptor(Index);
    Status = NoExecuteOutsideImages(Entry->PhysicalStart, Entry->PhysicalStart + Entry->NumberOfPages * PAGE_SIZE);
  }
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < mFirmwareImageCount; ++Index) {
    Status = PageTablesChange(mFirmwareImages[Index].Base, mFirmwareImages[Index].End, 0, PAGE_NO_EXECUTE);
  }
  // Page 0: a null pointer's target.
  if (!EFI_ERROR(Status)) {
    Status = PageTablesChange(0, PAGE_SIZE, 0, PAGE_PRESENT);
  }
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < PROTECTED_IMAGES; ++Index) {
    if (ImageTableAt(Index)->Handle != nullptr) {
      Status = MapSections(ImageTableAt(Index), TRUE);
    }
  }
  // The driver's own data is written by the driver alone, one instruction at
  // a time (the fault handler lets its writes through).
  if (!EFI_ERROR(Status)) {
    Status = MapSections(ImageTableSelf(), FALSE);
  }
  return Status;
}

EFI_STATUS AccessPolicyApply(CONST CHAR8 **Problem) {
  *Problem = ReadMemoryMap();
  if (*Problem != nullptr) {
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_STATUS Status = Apply();
  PageTablesFlush();
  if (EFI_ERROR(Status)) {
    *Problem = "no page for a page table";
  }
  return Status;
}

EFI_STATUS AccessPolicyStart(EFI_HANDLE Self, CONST CHAR8 **Problem) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Self, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    *Problem = "the driver has no loaded image protocol";
    return Status;
  }
  Status = ImageTableSetSelf(Self, Loaded, Problem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    *Problem = "the loaded images cannot be listed";
    return Status;
  }
  for (UINTN Index = 0; Index < Count && mFirmwareImageCount < FIRMWARE_IMAGES; ++Index) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
    if (Handles[Index] == Self ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiLoadedImageProtocolGuid, (VOID **)&Image))) {
      continue;
    }
    UINT64 Base = (UINT64)(UINTN)Image->ImageBase;
    mFirmwareImages[mFirmwareImageCount].Base = Base & ~(PAGE_SIZE - 1);
    mFirmwareImages[mFirmwareImageCount].End = (Base + Image->ImageSize + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
    ++mFirmwareImageCount;
  }
  BOOLEAN Full = Count > FIRMWARE_IMAGES;
  gBS->FreePool(Handles);
  if (Full) {
    *Problem = "more firmware images than the driver's table holds";
    return EFI_OUT_OF_RESOURCES;
  }
  return AccessPolicyApply(Problem);
}

EFI_STATUS AccessPolicyMapImage(CONST PROTECTED_IMAGE *Image) {
  EFI_STATUS Status = MapSections(Image, TRUE);
  PageTablesFlush();
  return Status;
}

VOID AccessPolicyRelease(PROTECTED_IMAGE *Image) {
  // Only bits change on pages already split: no table is taken, so this
  // cannot fail.
  PageTablesChange(Image->Base, Image->End, PAGE_WRITABLE | PAGE_NO_EXECUTE, 0);
  PageTablesFlush();
  ImageTableRemove(Image);
}

BOOLEAN AccessPolicyRegionOf(UINT64 Address, UINT64 *Start, UINT64 *End, UINT32 *Type) {
  for (UINTN Index = 0; Index < DescriptorCount(); ++Index) {
    CONST EFI_MEMORY_DESCRIPTOR *Entry = Descriptor(Index);
    if (Address >= Entry->PhysicalStart && Address - Entry->PhysicalStart < Entry->NumberOfPages * PAGE_SIZE) {
      *Start = Entry->PhysicalStart;
      *End = Entry->PhysicalStart + Entry->NumberOfPages * PAGE_SIZE;
      *Type = Entry->Type;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN AccessPolicyIsFirmwareImage(UINT64 Address) {
  for (UINTN Index = 0; Index < mFirmwareImageCount; ++Index) {
    if (Address >= mFirmwareImages[Index].Base && Address < mFirmwareImages[Index].End) {
      return TRUE;
    }
  }
  return FALSE;
}
