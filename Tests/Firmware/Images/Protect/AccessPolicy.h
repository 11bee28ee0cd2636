// SPDX-License-Identifier: BSD-2-Clause-Patent
// What each page may be used for, applied to the page tables: code memory
// executable, data, pool, stack and free memory not executable, page 0 not
// present, and each image under test mapped by its sections (code read-only
// and executable, the rest read-only or writable, never executable).
#pragma once
#include "ImageTable.h"

// Maps all of memory by the firmware's memory map, then every image under
// test by its sections, and flushes the processor's translations. Run before
// each image under test starts: memory changes hands between two starts (an
// image's pages, freed, become pool), and a page the fault handler gave back
// to the firmware is protected again. On an error *Problem holds its text.
EFI_STATUS AccessPolicyApply(CONST CHAR8 **Problem);

// Gives a departing image's pages back as the memory they become, writable
// and not executable, and forgets the image.
VOID AccessPolicyRelease(PROTECTED_IMAGE *Image);

// The memory-map entry that held Address when the policy was last applied,
// as [*Start, *End) and its memory type; FALSE if none did. Calls no service:
// the fault handler uses it.
BOOLEAN AccessPolicyRegionOf(UINT64 Address, UINT64 *Start, UINT64 *End, UINT32 *Type);
