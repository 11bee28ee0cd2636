// SPDX-License-Identifier: BSD-2-Clause-Patent
// The images under test: every image loaded or started since the protection
// was loaded, with its name, where it lies and its sections as its PE header
// gives them. The fault handler looks addresses up here; the entry maps each
// image's pages from its sections.
#pragma once
#include <Protocol/LoadedImage.h>

#define PROTECTED_IMAGES 32
#define PROTECTED_SECTIONS 16
// The longest image name kept (the file name its path ends in); longer ones
// are cut.
#define PROTECTED_NAME_LENGTH 39

typedef struct {
  CHAR8 Name[9]; // the section's name, e.g. ".text", null-terminated
  UINT64 Start;  // its memory, page-aligned start and end
  UINT64 End;
  BOOLEAN Executable;
  BOOLEAN Writable;
} PROTECTED_SECTION;

typedef struct {
  EFI_HANDLE Handle; // nullptr: the slot is free
  UINT64 Base;       // [Base, End): the image in memory, whole pages
  UINT64 End;
  CHAR8 Name[PROTECTED_NAME_LENGTH + 1];
  UINTN SectionCount;
  PROTECTED_SECTION Sections[PROTECTED_SECTIONS];
} PROTECTED_IMAGE;

// Records the image on Handle from its loaded image protocol, reading its PE
// section table from the image in memory (every read checked to lie inside
// the image). On an error *Problem holds its exact text and nothing is
// recorded. An image recorded already is returned as it is.
EFI_STATUS ImageTableAdd(EFI_HANDLE Handle, CONST EFI_LOADED_IMAGE_PROTOCOL *Loaded, PROTECTED_IMAGE **Added,
                         CONST CHAR8 **Problem);

// The recorded image on Handle, or nullptr.
PROTECTED_IMAGE *ImageTableOf(EFI_HANDLE Handle);

// The recorded image that holds Address (an image under test or the driver
// itself), or nullptr; *Section its section, or nullptr when Address lies in
// the headers or between sections.
CONST PROTECTED_IMAGE *ImageTableFind(UINT64 Address, CONST PROTECTED_SECTION **Section);

// Records the driver itself (not an image under test: ImageTableOf and
// ImageTableAt never return it), from its own loaded image protocol.
EFI_STATUS ImageTableSetSelf(EFI_HANDLE Handle, CONST EFI_LOADED_IMAGE_PROTOCOL *Loaded, CONST CHAR8 **Problem);
PROTECTED_IMAGE *ImageTableSelf(VOID);

// The slot at Index (0 to PROTECTED_IMAGES - 1), free or not.
PROTECTED_IMAGE *ImageTableAt(UINTN Index);

VOID ImageTableRemove(PROTECTED_IMAGE *Image);
