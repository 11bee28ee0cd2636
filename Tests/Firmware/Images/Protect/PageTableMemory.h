// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the page-table code needs from the machine it edits: where the top
// table is, how an entry is stored, and where a new table comes from. On
// firmware (PageTablesFirmware.cpp) these are CR3, a store with CR0.WP off
// and a page of the driver's read-only reserve; the host tests give tables
// in their own memory.
#pragma once
#include <Base.h>

// The top table (level 4) of the paging in use.
UINT64 *PageTableTop(VOID);

// Stores Value in Entry, a slot of a table. Tables are read-only to every
// image, so the store bypasses write protection; interrupts must be off.
VOID PageTableStore(UINT64 *Entry, UINT64 Value);

// A page for a new table (its 512 entries are all written before use), or
// nullptr when none is left.
UINT64 *PageTableTake(VOID);
