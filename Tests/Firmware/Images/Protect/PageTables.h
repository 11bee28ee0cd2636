// SPDX-License-Identifier: BSD-2-Clause-Patent
// The processor's page tables, edited in place: four-level paging, with the
// identity map the firmware built (every table lies at the address it maps).
// A change applies to whole 4 KiB pages; a 1 GiB or 2 MiB page that a change
// covers only in part is split into a table of smaller pages first.
//
// PageTables.cpp is the walk, the split and the change, on the seam of
// PageTableMemory.h only, so that the host tests build it as it is;
// PageTablesFirmware.cpp is the firmware's side (the registers, the reserve
// of table pages, the TPL).
#pragma once
#include <Uefi.h>

// The bits of a paging-structure entry that the protection uses.
constexpr UINT64 PAGE_PRESENT = 1ull << 0;
constexpr UINT64 PAGE_WRITABLE = 1ull << 1;
constexpr UINT64 PAGE_USER = 1ull << 2;
// An entry at level 2 (2 MiB) or 3 (1 GiB) with this bit maps a large page
// itself instead of pointing at a table.
constexpr UINT64 PAGE_LARGE = 1ull << 7;
// The memory-type (PAT) bit: bit 12 in a large page, bit 7 in a 4 KiB page.
constexpr UINT64 PAGE_LARGE_PAT = 1ull << 12;
constexpr UINT64 PAGE_SMALL_PAT = 1ull << 7;
constexpr UINT64 PAGE_NO_EXECUTE = 1ull << 63;
// The physical address bits of an entry (a table's or a page's).
constexpr UINT64 PAGE_ADDRESS = 0x000FFFFFFFFFF000ull;

constexpr UINT64 PAGE_SIZE = 4096;

// Sets the bits Set and clears the bits Clear (PAGE_* above) in the mapping of
// every 4 KiB page in [Start, End); both are rounded out to whole pages.
// Addresses the tables do not map are left alone. A table entry above a page
// that becomes writable or executable is made to allow it too. The tables
// for splits come from PageTableTake(); EFI_OUT_OF_RESOURCES when it has
// none, the pages changed so far staying changed. Calls nothing else.
EFI_STATUS PageTablesEdit(UINT64 Start, UINT64 End, UINT64 Set, UINT64 Clear);

// The entry that maps Address at the lowest level that has one (a 4 KiB,
// 2 MiB or 1 GiB page), or nullptr if no table reaches it. Allocates nothing
// and calls no service: the fault handlers use it.
UINT64 *PageTablesLeaf(UINT64 Address);

// Whether the page of Address holds one of the tables in use (the top table
// or one an entry points at).
BOOLEAN PageTablesIsTable(UINT64 Address);

// Whether the Size bytes at Address are mapped present (and so can be read
// without a fault). Size at most a page.
BOOLEAN PageTablesReadable(UINT64 Address, UINT64 Size);

// The firmware's side (PageTablesFirmware.cpp).

// Whether paging is what the page-table code knows and the protection needs
// (write protection and no-execute on, four levels). nullptr if so; otherwise
// the exact text of what is missing.
CONST CHAR8 *PageTablesCheckPaging(VOID);

// PageTablesEdit at TPL_HIGH_LEVEL, after making sure the reserve of table
// pages has enough for one change (which splits at most two large pages at
// each level below the top). The reserve grows at or below TPL_NOTIFY only;
// its pages are read-only and not executable. Takes effect with
// PageTablesFlush().
EFI_STATUS PageTablesChange(UINT64 Start, UINT64 End, UINT64 Set, UINT64 Clear);

// Drops every translation the processor holds, so that changes take effect.
VOID PageTablesFlush(VOID);
