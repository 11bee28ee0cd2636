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

static CONST EFI_MEMORY_DESCRIPTOR *Descriptor(UINTN Index) {
  return (CONST EFI_MEMORY_DESCRIPTOR *)(mMemoryMap + Index * mDescriptorSize);
}

static UINTN DescriptorCount(VOID) {
  return mDescriptorSize == 0 ? 0 : mMemoryMapSize / mDescriptorSize;
}

static CONST CHAR8 *ReadMemoryMap(VOID) {
  UINTN MapKey = 0;
  UINT32 Version = 0;
  mMemoryMapSize = sizeof(mMemoryMap);
  EFI_STATUS Status = ((EFI_GET_MEMORY_MAP)gBS->GetMemoryMap)(&mMemoryMapSize, (EFI_MEMORY_DESCRIPTOR *)mMemoryMap,
                                                              &MapKey, &mDescriptorSize, &Version);
  if (EFI_ERROR(Status) || mDescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    mMemoryMapSize = 0;
    return "the memory map cannot be read into the driver's buffer";
  }
  return nullptr;
}

static EFI_STATUS MapImage(CONST PROTECTED_IMAGE *Image) {
  // Headers and anything between sections: read-only data.
  EFI_STATUS Status = PageTablesChange(Image->Base, Image->End, PAGE_NO_EXECUTE, PAGE_WRITABLE);
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Image->SectionCount; ++Index) {
    CONST PROTECTED_SECTION *Section = &Image->Sections[Index];
    if (Section->Executable) {
      // Code is never writable, whatever else its section says.
      Status = PageTablesChange(Section->Start, Section->End, 0, PAGE_WRITABLE | PAGE_NO_EXECUTE);
    } else if (Section->Writable) {
      Status = PageTablesChange(Section->Start, Section->End, PAGE_WRITABLE | PAGE_NO_EXECUTE, 0);
    } else {
      Status = PageTablesChange(Section->Start, Section->End, PAGE_NO_EXECUTE, PAGE_WRITABLE);
    }
  }
  return Status;
}

static EFI_STATUS Apply(VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < DescriptorCount(); ++Index) {
    CONST EFI_MEMORY_DESCRIPTOR *Entry = Descriptor(Index);
    UINT64 Start = Entry->PhysicalStart;
    UINT64 End = Start + Entry->NumberOfPages * PAGE_SIZE;
    switch (Entry->Type) {
    // Pool (drivers' and applications'), the stack and free memory.
    case EfiBootServicesData:
    case EfiLoaderData:
    case EfiConventionalMemory:
      Status = PageTablesChange(Start, End, PAGE_NO_EXECUTE, 0);
      break;
    // Images: the firmware's own, and newly loaded ones on pages that were
    // free (and so not executable) when the policy last ran.
    case EfiBootServicesCode:
    case EfiLoaderCode:
      Status = PageTablesChange(Start, End, 0, PAGE_NO_EXECUTE);
      break;
    default:
      // Runtime, ACPI, reserved and device memory: as the firmware mapped it.
      break;
    }
  }
  // Page 0: a null pointer's target.
  if (!EFI_ERROR(Status)) {
    Status = PageTablesChange(0, PAGE_SIZE, 0, PAGE_PRESENT);
  }
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < PROTECTED_IMAGES; ++Index) {
    if (ImageTableAt(Index)->Handle != nullptr) {
      Status = MapImage(ImageTableAt(Index));
    }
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

VOID AccessPolicyRelease(PROTECTED_IMAGE *Image) {
  // Only bits change on pages already split: nothing is allocated, so this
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
