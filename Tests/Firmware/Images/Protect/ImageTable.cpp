// SPDX-License-Identifier: BSD-2-Clause-Patent
// The table of images under test and the reading of their section tables.
#include "ImageTable.h"
#include "PageTables.h"

static PROTECTED_IMAGE mImages[PROTECTED_IMAGES];
// The driver itself, kept apart: it is not under test, but its own pages are
// protected like an image's and named in reports.
static PROTECTED_IMAGE mSelf;

// PE32+ offsets and flags the section table is read with.
static constexpr UINT64 DOS_HEADER_NEW_OFFSET = 0x3C; // e_lfanew: where the PE signature is
static constexpr UINT32 PE_SIGNATURE = 0x00004550u;   // "PE\0\0"
static constexpr UINT64 COFF_HEADER_SIZE = 20;
static constexpr UINT64 COFF_SECTION_COUNT = 2; // in the COFF header
static constexpr UINT64 COFF_OPTIONAL_HEADER_SIZE = 16;
static constexpr UINT64 SECTION_HEADER_SIZE = 40;
static constexpr UINT64 SECTION_VIRTUAL_SIZE = 8; // in a section header
static constexpr UINT64 SECTION_VIRTUAL_ADDRESS = 12;
static constexpr UINT64 SECTION_RAW_SIZE = 16;
static constexpr UINT64 SECTION_CHARACTERISTICS = 36;
static constexpr UINT32 SECTION_MEMORY_EXECUTE = 0x20000000u;
static constexpr UINT32 SECTION_MEMORY_WRITE = 0x80000000u;

// Little-endian reads at Offset of the image; false if they would leave it.
static BOOLEAN ReadImage(CONST PROTECTED_IMAGE *Image, UINT64 Offset, UINT64 Size, UINT64 *Value) {
  UINT64 Length = Image->End - Image->Base;
  if (Offset > Length || Size > Length - Offset) {
    return FALSE;
  }
  CONST UINT8 *Bytes = (CONST UINT8 *)(UINTN)(Image->Base + Offset);
  *Value = 0;
  for (UINT64 Index = 0; Index < Size; ++Index) {
    *Value |= (UINT64)Bytes[Index] << (8 * Index);
  }
  return TRUE;
}

// The file name the image's path ends in ("\Quellan.efi" gives "Quellan.efi"),
// or "an image without a file path". Reads only within each node.
static VOID ImageName(CONST EFI_LOADED_IMAGE_PROTOCOL *Loaded, CHAR8 *Name) {
  CONST CHAR8 Unnamed[] = "an image without a file path";
  UINTN Length = 0;
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = Loaded->FilePath; Node != nullptr;) {
    UINTN NodeLength = (UINTN)(Node->Length[0] | (Node->Length[1] << 8));
    if (Node->Type == END_DEVICE_PATH_TYPE || NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      break;
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      // The path follows the header, two bytes a character, not aligned;
      // only what follows the last backslash is kept.
      CONST UINT8 *Path = (CONST UINT8 *)Node + sizeof(FILEPATH_DEVICE_PATH);
      UINTN Characters = (NodeLength - sizeof(FILEPATH_DEVICE_PATH)) / 2;
      Length = 0;
      for (UINTN Index = 0; Index < Characters; ++Index) {
        CHAR16 Character = (CHAR16)(Path[2 * Index] | (Path[2 * Index + 1] << 8));
        if (Character == 0) {
          break;
        }
        if (Character == u'\\') {
          Length = 0;
        } else if (Length < PROTECTED_NAME_LENGTH) {
          Name[Length++] = Character < 0x20 || Character > 0x7E ? '?' : (CHAR8)Character;
        }
      }
    }
    Node = (CONST EFI_DEVICE_PATH_PROTOCOL *)((CONST UINT8 *)Node + NodeLength);
  }
  if (Length == 0) {
    for (; Unnamed[Length] != 0; ++Length) {
      Name[Length] = Unnamed[Length];
    }
  }
  Name[Length] = 0;
}

// Fills the image's sections from its PE section table.
static CONST CHAR8 *ReadSections(PROTECTED_IMAGE *Image) {
  UINT64 PeOffset = 0, Signature = 0, Count = 0, OptionalSize = 0;
  if (!ReadImage(Image, DOS_HEADER_NEW_OFFSET, 4, &PeOffset) || !ReadImage(Image, PeOffset, 4, &Signature) ||
      Signature != PE_SIGNATURE) {
    return "no PE header in memory";
  }
  UINT64 Coff = PeOffset + 4;
  if (!ReadImage(Image, Coff + COFF_SECTION_COUNT, 2, &Count) ||
      !ReadImage(Image, Coff + COFF_OPTIONAL_HEADER_SIZE, 2, &OptionalSize)) {
    return "the COFF header lies outside the image";
  }
  if (Count > PROTECTED_SECTIONS) {
    return "more sections than the table holds";
  }
  UINT64 Table = Coff + COFF_HEADER_SIZE + OptionalSize;
  Image->SectionCount = 0;
  for (UINT64 Index = 0; Index < Count; ++Index) {
    UINT64 Header = Table + Index * SECTION_HEADER_SIZE;
    UINT64 Name = 0, VirtualSize = 0, VirtualAddress = 0, RawSize = 0, Characteristics = 0;
    if (!ReadImage(Image, Header, 8, &Name) || !ReadImage(Image, Header + SECTION_VIRTUAL_SIZE, 4, &VirtualSize) ||
        !ReadImage(Image, Header + SECTION_VIRTUAL_ADDRESS, 4, &VirtualAddress) ||
        !ReadImage(Image, Header + SECTION_RAW_SIZE, 4, &RawSize) ||
        !ReadImage(Image, Header + SECTION_CHARACTERISTICS, 4, &Characteristics)) {
      return "the section table lies outside the image";
    }
    UINT64 Size = VirtualSize != 0 ? VirtualSize : RawSize;
    UINT64 Length = Image->End - Image->Base;
    if (VirtualAddress >= Length || Size > Length - VirtualAddress) {
      return "a section lies outside the image";
    }
    PROTECTED_SECTION *Section = &Image->Sections[Image->SectionCount++];
    for (UINTN Byte = 0; Byte < 8; ++Byte) {
      Section->Name[Byte] = (CHAR8)(Name >> (8 * Byte));
    }
    Section->Name[8] = 0;
    // Whole pages: with sections aligned to less than a page, two sections
    // share a page, and the later one's access is the page's.
    Section->Start = (Image->Base + VirtualAddress) & ~(PAGE_SIZE - 1);
    Section->End = (Image->Base + VirtualAddress + Size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
    Section->Executable = (Characteristics & SECTION_MEMORY_EXECUTE) != 0;
    Section->Writable = (Characteristics & SECTION_MEMORY_WRITE) != 0;
  }
  return nullptr;
}

// Fills Image from the loaded image protocol; *Problem on an error.
static EFI_STATUS Fill(PROTECTED_IMAGE *Image, EFI_HANDLE Handle, CONST EFI_LOADED_IMAGE_PROTOCOL *Loaded,
                       CONST CHAR8 **Problem) {
  UINT64 Base = (UINT64)(UINTN)Loaded->ImageBase;
  if (Base % PAGE_SIZE != 0 || Loaded->ImageSize == 0 || Loaded->ImageSize > MAX_UINTN - Base - PAGE_SIZE) {
    *Problem = "the image does not start on a page or has no size";
    return EFI_UNSUPPORTED;
  }
  Image->Base = Base;
  Image->End = (Base + Loaded->ImageSize + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
  ImageName(Loaded, Image->Name);
  *Problem = ReadSections(Image);
  if (*Problem != nullptr) {
    return EFI_UNSUPPORTED;
  }
  Image->Handle = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS ImageTableAdd(EFI_HANDLE Handle, CONST EFI_LOADED_IMAGE_PROTOCOL *Loaded, PROTECTED_IMAGE **Added,
                         CONST CHAR8 **Problem) {
  *Added = ImageTableOf(Handle);
  if (*Added != nullptr) {
    return EFI_SUCCESS;
  }
  PROTECTED_IMAGE *Free = ImageTableOf(nullptr);
  if (Free == nullptr) {
    *Problem = "the image table is full";
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Fill(Free, Handle, Loaded, Problem);
  if (EFI_ERROR(Status)) {
    Free->Handle = nullptr;
    return Status;
  }
  *Added = Free;
  return EFI_SUCCESS;
}

EFI_STATUS ImageTableSetSelf(EFI_HANDLE Handle, CONST EFI_LOADED_IMAGE_PROTOCOL *Loaded, CONST CHAR8 **Problem) {
  return Fill(&mSelf, Handle, Loaded, Problem);
}

PROTECTED_IMAGE *ImageTableSelf(VOID) {
  return &mSelf;
}

PROTECTED_IMAGE *ImageTableOf(EFI_HANDLE Handle) {
  for (PROTECTED_IMAGE &Image : mImages) {
    if (Image.Handle == Handle) {
      return &Image;
    }
  }
  return nullptr;
}

static BOOLEAN Holds(CONST PROTECTED_IMAGE *Image, UINT64 Address, CONST PROTECTED_SECTION **Section) {
  if (Image->Handle == nullptr || Address < Image->Base || Address >= Image->End) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Image->SectionCount; ++Index) {
    if (Address >= Image->Sections[Index].Start && Address < Image->Sections[Index].End) {
      *Section = &Image->Sections[Index];
    }
  }
  return TRUE;
}

CONST PROTECTED_IMAGE *ImageTableFind(UINT64 Address, CONST PROTECTED_SECTION **Section) {
  *Section = nullptr;
  for (CONST PROTECTED_IMAGE &Image : mImages) {
    if (Holds(&Image, Address, Section)) {
      return &Image;
    }
  }
  return Holds(&mSelf, Address, Section) ? &mSelf : nullptr;
}

PROTECTED_IMAGE *ImageTableAt(UINTN Index) {
  return &mImages[Index];
}

VOID ImageTableRemove(PROTECTED_IMAGE *Image) {
  Image->Handle = nullptr;
}
