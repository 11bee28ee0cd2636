// SPDX-License-Identifier: BSD-2-Clause-Patent
// The processor's page tables, edited in place: four-level paging, with the
// identity map the firmware built (every table lies at the address it maps).
// A change applies to whole 4 KiB pages; a 1 GiB or 2 MiB page that a change
// covers only in part is split into a table of smaller pages first.
#pragma once
#include <Uefi.h>

// The bits of a paging-structure entry that the protection uses.
constexpr UINT64 PAGE_PRESENT = 1ull << 0;
constexpr UINT64 PAGE_WRITABLE = 1ull << 1;
constexpr UINT64 PAGE_NO_EXECUTE = 1ull << 63;

constexpr UINT64 PAGE_SIZE = 4096;

// Whether paging is what the page-table code knows and the protection needs
// (write protection and no-execute on, four levels). nullptr if so; otherwise
// the exact text of what is missing.
CONST CHAR8 *PageTablesCheckPaging(VOID);

// Sets the bits Set and clears the bits Clear (PAGE_* above) in the mapping of
// every 4 KiB page in [Start, End); both are rounded out to whole pages.
// Addresses the tables do not map are left alone. The tables needed for
// splits come from boot-services pages, taken before the change: at or below
// TPL_NOTIFY it may allocate them, above it only a change that needs no new
// table (the same range changed again) succeeds. EFI_OUT_OF_RESOURCES if a
// table is missing, the pages changed so far staying changed. The change
// takes effect with PageTablesFlush().
EFI_STATUS PageTablesChange(UINT64 Start, UINT64 End, UINT64 Set, UINT64 Clear);

// Drops every translation the processor holds, so that changes take effect.
VOID PageTablesFlush(VOID);

// The entry that maps Address at the lowest level that has one (a 4 KiB,
// 2 MiB or 1 GiB page), or nullptr if no table reaches it. Allocates nothing
// and calls no service: the fault handler uses it.
UINT64 *PageTablesLeaf(UINT64 Address);

// Stores Value in an entry PageTablesLeaf returned. Interrupts must be off.
VOID PageTablesStore(UINT64 *Entry, UINT64 Value);
