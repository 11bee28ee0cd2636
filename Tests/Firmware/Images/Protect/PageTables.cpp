// SPDX-License-Identifier: BSD-2-Clause-Patent
// The page-table walk, the split of large pages and the changes of access.
#include "PageTables.h"
#include "Processor.h"
#include <Library/UefiBootServicesTableLib.h>

// An entry at level 2 (2 MiB) or 3 (1 GiB) with this bit maps a large page
// itself instead of pointing at a table.
static constexpr UINT64 PAGE_LARGE = 1ull << 7;
// The memory-type (PAT) bit: bit 12 in a large page, bit 7 in a 4 KiB page.
static constexpr UINT64 PAGE_LARGE_PAT = 1ull << 12;
static constexpr UINT64 PAGE_SMALL_PAT = 1ull << 7;
static constexpr UINT64 PAGE_USER = 1ull << 2;
// The physical address bits of an entry (a table's or a page's).
static constexpr UINT64 PAGE_ADDRESS = 0x000FFFFFFFFFF000ull;
static constexpr UINTN PAGE_ENTRIES = 512;
// Level 4 is the top table (512 GiB an entry), level 1 maps 4 KiB pages.
static constexpr UINTN TOP_LEVEL = 4;

// The bytes one entry at Level maps.
static UINT64 LevelSpan(UINTN Level) {
  return 1ull << (12 + 9 * (Level - 1));
}

static UINT64 *TableAt(UINT64 Entry) {
  return (UINT64 *)(UINTN)(Entry & PAGE_ADDRESS);
}

static UINT64 *TopTable(VOID) {
  return TableAt(ProcessorReadCr3());
}

// The tables a split takes its pages from. One change splits at most the
// large pages at the two ends of its range, one at each level below the top.
#define SPARE_TABLES 6
static EFI_PHYSICAL_ADDRESS mSpareTables[SPARE_TABLES];
static UINTN mSpareCount = 0;

static VOID TakeSpareTables(VOID) {
  while (mSpareCount < SPARE_TABLES) {
    EFI_PHYSICAL_ADDRESS Table = 0;
    if (EFI_ERROR(((EFI_ALLOCATE_PAGES)gBS->AllocatePages)(AllocateAnyPages, EfiBootServicesData, 1, &Table))) {
      return;
    }
    mSpareTables[mSpareCount++] = Table;
  }
}

// The firmware maps its own page tables read-only, so entries are stored
// with CR0.WP off, for the store alone, with interrupts off (no other code
// may run while supervisor writes ignore read-only pages).
VOID PageTablesStore(UINT64 *Entry, UINT64 Value) {
  UINT64 Cr0 = ProcessorReadCr0();
  ProcessorWriteCr0(Cr0 & ~CR0_WRITE_PROTECT);
  *Entry = Value;
  ProcessorWriteCr0(Cr0);
}

CONST CHAR8 *PageTablesCheckPaging(VOID) {
  if ((ProcessorReadCr0() & CR0_WRITE_PROTECT) == 0) {
    return "CR0.WP is off: read-only pages would not stop the firmware's writes";
  }
  if ((ProcessorReadMsr(MSR_EFER) & EFER_NXE) == 0) {
    return "EFER.NXE is off: pages cannot be made non-executable";
  }
  if ((ProcessorReadCr4() & CR4_LA57) != 0) {
    return "five-level paging is on: the page-table walk knows four levels";
  }
  return nullptr;
}

// Replaces the large page Entry at Level by a table of the next level down
// that maps the same memory with the same bits, in 512 smaller pages.
static EFI_STATUS SplitLargePage(UINT64 *Entry, UINTN Level) {
  if (mSpareCount == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_PHYSICAL_ADDRESS Table = mSpareTables[--mSpareCount];
  UINT64 Large = *Entry;
  UINT64 Span = LevelSpan(Level);
  UINT64 ChildSpan = Span / PAGE_ENTRIES;
  UINT64 Base = Large & PAGE_ADDRESS & ~(Span - 1);
  // Everything but the address and the PAT bit, which moves in a 4 KiB page.
  UINT64 Bits = Large & ~PAGE_ADDRESS;
  if (Level - 1 == 1) {
    Bits &= ~PAGE_LARGE;
    if ((Large & PAGE_LARGE_PAT) != 0) {
      Bits |= PAGE_SMALL_PAT;
    }
  } else {
    Bits |= Large & PAGE_LARGE_PAT;
  }
  UINT64 *Children = (UINT64 *)(UINTN)Table;
  for (UINTN Index = 0; Index < PAGE_ENTRIES; ++Index) {
    Children[Index] = (Base + Index * ChildSpan) | Bits;
  }
  // The entry now points at the table; the table's pages decide the access,
  // so the entry itself allows everything. One store: the walk sees the old
  // entry or the new one, never half of each.
  PageTablesStore(Entry, Table | PAGE_PRESENT | PAGE_WRITABLE | (Large & PAGE_USER));
  return EFI_SUCCESS;
}

static EFI_STATUS ChangeIn(UINT64 *Table, UINTN Level, UINT64 Start, UINT64 End, UINT64 Set, UINT64 Clear) {
  UINT64 Span = LevelSpan(Level);
  for (UINT64 Address = Start; Address < End;) {
    UINT64 EntryStart = Address & ~(Span - 1);
    UINT64 PieceEnd = EntryStart + Span < End ? EntryStart + Span : End;
    UINT64 *Entry = &Table[(Address >> (12 + 9 * (Level - 1))) % PAGE_ENTRIES];
    BOOLEAN Leaf = Level == 1 || (*Entry & PAGE_LARGE) != 0;
    // A 4 KiB page that is not present still maps its address (page 0 is
    // made so); a table entry that is not present maps nothing.
    if (Level > 1 && (*Entry & PAGE_PRESENT) == 0) {
      Address = PieceEnd;
      continue;
    }
    if (Leaf && Address == EntryStart && PieceEnd == EntryStart + Span) {
      if (((*Entry | Set) & ~Clear) != *Entry) {
        PageTablesStore(Entry, (*Entry | Set) & ~Clear);
      }
      Address = PieceEnd;
      continue;
    }
    if (Leaf) {
      EFI_STATUS Status = SplitLargePage(Entry, Level);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    // A table entry limits every page below it: when pages are to become
    // writable or executable, the entry must allow it too.
    UINT64 Table = (*Entry | (Set & PAGE_WRITABLE)) & ~(Clear & PAGE_NO_EXECUTE);
    if (Table != *Entry) {
      PageTablesStore(Entry, Table);
    }
    EFI_STATUS Status = ChangeIn(TableAt(*Entry), Level - 1, Address, PieceEnd, Set, Clear);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Address = PieceEnd;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PageTablesChange(UINT64 Start, UINT64 End, UINT64 Set, UINT64 Clear) {
  Start &= ~(PAGE_SIZE - 1);
  End = (End + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
  if (Start >= End) {
    return EFI_SUCCESS;
  }
  TakeSpareTables();
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  EFI_STATUS Status = ChangeIn(TopTable(), TOP_LEVEL, Start, End, Set, Clear);
  gBS->RestoreTPL(Tpl);
  return Status;
}

VOID PageTablesFlush(VOID) {
  ProcessorWriteCr3(ProcessorReadCr3());
}

UINT64 *PageTablesLeaf(UINT64 Address) {
  UINT64 *Table = TopTable();
  for (UINTN Level = TOP_LEVEL;; --Level) {
    UINT64 *Entry = &Table[(Address >> (12 + 9 * (Level - 1))) % PAGE_ENTRIES];
    if (Level == 1 || (*Entry & PAGE_LARGE) != 0) {
      return Entry;
    }
    if ((*Entry & PAGE_PRESENT) == 0) {
      return nullptr;
    }
    Table = TableAt(*Entry);
  }
}
