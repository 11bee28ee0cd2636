// SPDX-License-Identifier: BSD-2-Clause-Patent
// The page-table walk, the split of large pages and the changes of access.
#include "PageTables.h"
#include "PageTableMemory.h"

static constexpr UINTN PAGE_ENTRIES = 512;
// Level 4 is the top table (512 GiB an entry), level 1 maps 4 KiB pages.
static constexpr UINTN TOP_LEVEL = 4;

// The bytes one entry at Level maps.
static UINT64 LevelSpan(UINTN Level) {
  return 1ull << (12 + 9 * (Level - 1));
}

static UINTN LevelIndex(UINT64 Address, UINTN Level) {
  return (UINTN)((Address >> (12 + 9 * (Level - 1))) % PAGE_ENTRIES);
}

static UINT64 *TableAt(UINT64 Entry) {
  return (UINT64 *)(UINTN)(Entry & PAGE_ADDRESS);
}

// Replaces the large page Entry at Level by a table of the next level down
// that maps the same memory with the same bits, in 512 smaller pages.
static EFI_STATUS SplitLargePage(UINT64 *Entry, UINTN Level) {
  UINT64 *Children = PageTableTake();
  if (Children == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 Large = *Entry;
  UINT64 Span = LevelSpan(Level);
  UINT64 ChildSpan = Span / PAGE_ENTRIES;
  UINT64 Base = Large & PAGE_ADDRESS & ~(Span - 1);
  // Everything but the address; the PAT bit, bit 12 of the large page, is
  // bit 12 again in a 2 MiB page but bit 7 (the large bit's place) in a 4 KiB
  // one.
  UINT64 Bits = Large & ~PAGE_ADDRESS;
  if (Level - 1 == 1) {
    Bits &= ~PAGE_LARGE;
    if ((Large & PAGE_LARGE_PAT) != 0) {
      Bits |= PAGE_SMALL_PAT;
    }
  } else {
    Bits |= Large & PAGE_LARGE_PAT;
  }
  for (UINTN Index = 0; Index < PAGE_ENTRIES; ++Index) {
    PageTableStore(&Children[Index], (Base + Index * ChildSpan) | Bits);
  }
  // The entry now points at the table; the table's pages decide the access,
  // so the entry itself allows everything. One store: the walk sees the old
  // entry or the new one, never half of each.
  PageTableStore(Entry, (UINT64)(UINTN)Children | PAGE_PRESENT | PAGE_WRITABLE | (Large & PAGE_USER));
  return EFI_SUCCESS;
}

static EFI_STATUS EditIn(UINT64 *Table, UINTN Level, UINT64 Start, UINT64 End, UINT64 Set, UINT64 Clear) {
  UINT64 Span = LevelSpan(Level);
  for (UINT64 Address = Start; Address < End;) {
    UINT64 EntryStart = Address & ~(Span - 1);
    UINT64 PieceEnd = End - EntryStart > Span ? EntryStart + Span : End;
    UINT64 *Entry = &Table[LevelIndex(Address, Level)];
    BOOLEAN Leaf = Level == 1 || (*Entry & PAGE_LARGE) != 0;
    // A 4 KiB page that is not present still maps its address (page 0 is
    // made so); a table entry that is not present maps nothing.
    if (Level > 1 && (*Entry & PAGE_PRESENT) == 0) {
      Address = PieceEnd;
      continue;
    }
    if (Leaf && Address == EntryStart && PieceEnd - EntryStart == Span) {
      if (((*Entry | Set) & ~Clear) != *Entry) {
        PageTableStore(Entry, (*Entry | Set) & ~Clear);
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
    UINT64 Allowing = (*Entry | (Set & PAGE_WRITABLE)) & ~(Clear & PAGE_NO_EXECUTE);
    if (Allowing != *Entry) {
      PageTableStore(Entry, Allowing);
    }
    EFI_STATUS Status = EditIn(TableAt(*Entry), Level - 1, Address, PieceEnd, Set, Clear);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Address = PieceEnd;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PageTablesEdit(UINT64 Start, UINT64 End, UINT64 Set, UINT64 Clear) {
  Start &= ~(PAGE_SIZE - 1);
  End = (End + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
  if (Start >= End) {
    return EFI_SUCCESS;
  }
  return EditIn(PageTableTop(), TOP_LEVEL, Start, End, Set, Clear);
}

UINT64 *PageTablesLeaf(UINT64 Address) {
  UINT64 *Table = PageTableTop();
  for (UINTN Level = TOP_LEVEL;; --Level) {
    UINT64 *Entry = &Table[LevelIndex(Address, Level)];
    if (Level == 1 || (*Entry & PAGE_LARGE) != 0) {
      return Entry;
    }
    if ((*Entry & PAGE_PRESENT) == 0) {
      return nullptr;
    }
    Table = TableAt(*Entry);
  }
}

static BOOLEAN HoldsTable(CONST UINT64 *Table, UINTN Level, UINT64 Page) {
  if ((UINT64)(UINTN)Table == Page) {
    return TRUE;
  }
  if (Level == 1) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < PAGE_ENTRIES; ++Index) {
    UINT64 Entry = Table[Index];
    if ((Entry & PAGE_PRESENT) != 0 && (Entry & PAGE_LARGE) == 0 && HoldsTable(TableAt(Entry), Level - 1, Page)) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN PageTablesIsTable(UINT64 Address) {
  return HoldsTable(PageTableTop(), TOP_LEVEL, Address & ~(PAGE_SIZE - 1));
}

BOOLEAN PageTablesReadable(UINT64 Address, UINT64 Size) {
  UINT64 Last = Address + (Size == 0 ? 0 : Size - 1);
  if (Last < Address) {
    return FALSE;
  }
  for (UINT64 Page = Address & ~(PAGE_SIZE - 1);; Page += PAGE_SIZE) {
    CONST UINT64 *Entry = PageTablesLeaf(Page);
    if (Entry == nullptr || (*Entry & PAGE_PRESENT) == 0) {
      return FALSE;
    }
    if (Last - Page < PAGE_SIZE) {
      return TRUE;
    }
  }
}
