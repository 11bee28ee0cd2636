// SPDX-License-Identifier: BSD-2-Clause-Patent
// What each page may be used for, applied to the page tables: nothing in the
// memory map executable, whatever its type, but the firmware's own images
// (those loaded before the driver) and the code sections of the images under
// test; page 0 not present; each image under test mapped by its sections
// (code read-only and executable, the rest read-only or writable, never
// executable); and the driver's own pages and its page tables read-only.
#pragma once
#include "ImageTable.h"

// At the driver's entry: records the driver itself (Self, its image handle)
// and the images loaded before it as the firmware's code, then applies the
// policy. On an error *Problem holds its text.
EFI_STATUS AccessPolicyStart(EFI_HANDLE Self, CONST CHAR8 **Problem);

// Maps all of memory by the firmware's memory map, then every image under
// test by its sections, and flushes the processor's translations. Run before
// each image under test starts: memory changes hands between two starts (an
// image's pages, freed, become pool; a module's allocation of any type is
// new in the map). No page that may be run is ever made non-executable on
// the way, so interrupts may come in between the changes. On an error
// *Problem holds its text.
EFI_STATUS AccessPolicyApply(CONST CHAR8 **Problem);

// Maps one image by its sections, at once: an image just loaded.
EFI_STATUS AccessPolicyMapImage(CONST PROTECTED_IMAGE *Image);

// Gives a departing image's pages back as the memory they become, writable
// and not executable, and forgets the image.
VOID AccessPolicyRelease(PROTECTED_IMAGE *Image);

// The memory-map entry that held Address when the policy was last applied,
// as [*Start, *End) and its memory type; FALSE if none did. Calls no service:
// the fault handler uses it.
BOOLEAN AccessPolicyRegionOf(UINT64 Address, UINT64 *Start, UINT64 *End, UINT32 *Type);

// Whether Address lies in one of the firmware's own images.
BOOLEAN AccessPolicyIsFirmwareImage(UINT64 Address);

// Whether a service the driver called is writing into the driver's own
// pages for it (the memory map into the driver's buffer): the fault handler
// lets only those firmware writes through.
BOOLEAN AccessPolicyServiceWritesSelf(VOID);
