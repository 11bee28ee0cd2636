// SPDX-License-Identifier: BSD-2-Clause-Patent
// The protection's page-table code (Tests/Firmware/Images/Protect/PageTables.cpp)
// on tables in the test's own memory: the seam of PageTableMemory.h gives the
// top table, the stores and the pages of new tables.
#include "PageTableMemory.h"
#include "PageTables.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>

namespace {

constexpr UINT64 MiB2 = 2ull << 20;
constexpr UINT64 GiB1 = 1ull << 30;

// A table as the processor reads it: 512 entries on a page of its own.
struct alignas(4096) Table {
  UINT64 Entries[512] = {};
};

struct Machine {
  Table Top;
  std::vector<Table *> Spare;
  std::vector<Table *> Owned;
  UINTN Stores = 0;

  Table *NewTable() {
    Table *Made = new Table();
    Owned.push_back(Made);
    return Made;
  }
  ~Machine() {
    for (Table *Made : Owned) {
      delete Made;
    }
  }
};

Machine *gMachine = nullptr;

UINT64 Pointer(const Table *Of) {
  return (UINT64)(UINTN)Of;
}

Table *TableOf(UINT64 Entry) {
  return (Table *)(UINTN)(Entry & PAGE_ADDRESS);
}

class ProtectPageTables : public ::testing::Test {
protected:
  Machine M;
  void SetUp() override {
    gMachine = &M;
    for (int Index = 0; Index < 4; ++Index) {
      M.Spare.push_back(M.NewTable());
    }
  }
  void TearDown() override {
    gMachine = nullptr;
  }

  // Top[0] -> a level-3 table; its entry 0 -> a level-2 table, or Level3Leaf
  // itself as a 1 GiB page when given.
  Table *Level2(UINT64 Bits = PAGE_PRESENT | PAGE_WRITABLE) {
    Table *L3 = M.NewTable();
    Table *L2 = M.NewTable();
    M.Top.Entries[0] = Pointer(L3) | PAGE_PRESENT | PAGE_WRITABLE;
    L3->Entries[0] = Pointer(L2) | Bits;
    return L2;
  }
};

} // namespace

UINT64 *PageTableTop(VOID) {
  return gMachine->Top.Entries;
}

VOID PageTableStore(UINT64 *Entry, UINT64 Value) {
  ++gMachine->Stores;
  *Entry = Value;
}

UINT64 *PageTableTake(VOID) {
  if (gMachine->Spare.empty()) {
    return nullptr;
  }
  Table *Taken = gMachine->Spare.back();
  gMachine->Spare.pop_back();
  // Garbage, as a fresh page may hold: the split must write every entry.
  for (UINT64 &Entry : Taken->Entries) {
    Entry = 0xAFAFAFAFAFAFAFAFull;
  }
  return Taken->Entries;
}

// A 2 MiB page that a change covers only at its start is split into 512
// 4 KiB pages mapping the same memory with the same bits; only the first
// page changes, and the directory entry points at the new table.
TEST_F(ProtectPageTables, SplitsALargePageThatAChangeCoversOnlyAtItsStart) {
  Table *L2 = Level2();
  L2->Entries[1] = MiB2 | PAGE_PRESENT | PAGE_WRITABLE | PAGE_LARGE;
  ASSERT_EQ(PageTablesEdit(MiB2, MiB2 + PAGE_SIZE, PAGE_NO_EXECUTE, PAGE_WRITABLE), EFI_SUCCESS);

  UINT64 Directory = L2->Entries[1];
  ASSERT_EQ(Directory & PAGE_LARGE, 0u) << "still a large page";
  EXPECT_EQ(Directory & (PAGE_PRESENT | PAGE_WRITABLE | PAGE_NO_EXECUTE), PAGE_PRESENT | PAGE_WRITABLE);
  Table *Pages = TableOf(Directory);
  EXPECT_EQ(M.Spare.size(), 3u);
  EXPECT_EQ(Pages->Entries[0], MiB2 | PAGE_PRESENT | PAGE_NO_EXECUTE);
  for (UINTN Index = 1; Index < 512; ++Index) {
    ASSERT_EQ(Pages->Entries[Index], (MiB2 + Index * PAGE_SIZE) | PAGE_PRESENT | PAGE_WRITABLE) << Index;
  }
  EXPECT_EQ(PageTablesLeaf(MiB2 + 5 * PAGE_SIZE), &Pages->Entries[5]);
  EXPECT_TRUE(PageTablesIsTable(Pointer(Pages) + 8));
  EXPECT_FALSE(PageTablesIsTable(MiB2));
}

// A change that covers a large page whole changes its bits and splits
// nothing.
TEST_F(ProtectPageTables, ChangesALargePageCoveredWholeWithoutASplit) {
  Table *L2 = Level2();
  L2->Entries[1] = MiB2 | PAGE_PRESENT | PAGE_WRITABLE | PAGE_LARGE;
  ASSERT_EQ(PageTablesEdit(MiB2, 2 * MiB2, PAGE_NO_EXECUTE, 0), EFI_SUCCESS);
  EXPECT_EQ(L2->Entries[1], MiB2 | PAGE_PRESENT | PAGE_WRITABLE | PAGE_LARGE | PAGE_NO_EXECUTE);
  EXPECT_EQ(M.Spare.size(), 4u);
}

// The memory type's PAT bit is bit 12 of a large page and bit 7 of a 4 KiB
// page: a split moves it, and a 1 GiB page split into 2 MiB pages keeps it
// at bit 12.
struct PatCase {
  const char *Name;
  bool OneGiB;
  bool Pat;
};

class ProtectPageTablesPat : public ProtectPageTables, public ::testing::WithParamInterface<PatCase> {};

TEST_P(ProtectPageTablesPat, SplitKeepsTheMemoryType) {
  const PatCase &Case = GetParam();
  UINT64 Pat = Case.Pat ? PAGE_LARGE_PAT : 0;
  UINT64 *Large = nullptr;
  UINT64 Span = 0;
  if (Case.OneGiB) {
    Table *L3 = M.NewTable();
    M.Top.Entries[0] = Pointer(L3) | PAGE_PRESENT | PAGE_WRITABLE;
    L3->Entries[1] = GiB1 | PAGE_PRESENT | PAGE_WRITABLE | PAGE_LARGE | Pat;
    Large = &L3->Entries[1];
    Span = GiB1;
  } else {
    Table *L2 = Level2();
    L2->Entries[1] = MiB2 | PAGE_PRESENT | PAGE_WRITABLE | PAGE_LARGE | Pat;
    Large = &L2->Entries[1];
    Span = MiB2;
  }
  UINT64 Base = Span;
  // The last 4 KiB page: a split at each level down to it.
  ASSERT_EQ(PageTablesEdit(Base + Span - PAGE_SIZE, Base + Span, PAGE_NO_EXECUTE, 0), EFI_SUCCESS);
  Table *Below = TableOf(*Large);
  if (Case.OneGiB) {
    for (UINTN Index = 0; Index < 511; ++Index) {
      ASSERT_EQ(Below->Entries[Index], (Base + Index * MiB2) | PAGE_PRESENT | PAGE_WRITABLE | PAGE_LARGE | Pat)
          << Index;
    }
    Below = TableOf(Below->Entries[511]);
    Base += 511 * MiB2;
  }
  UINT64 Small = Case.Pat ? PAGE_SMALL_PAT : 0;
  for (UINTN Index = 0; Index < 512; ++Index) {
    UINT64 Expected = (Base + Index * PAGE_SIZE) | PAGE_PRESENT | PAGE_WRITABLE | Small;
    if (Index == 511) {
      Expected |= PAGE_NO_EXECUTE;
    }
    ASSERT_EQ(Below->Entries[Index], Expected) << Index;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtectPageTablesPat,
                         ::testing::Values(PatCase{"TwoMiBWithPat", false, true},
                                           PatCase{"TwoMiBWithoutPat", false, false},
                                           PatCase{"OneGiBWithPat", true, true},
                                           PatCase{"OneGiBWithoutPat", true, false}),
                         [](const ::testing::TestParamInfo<PatCase> &Info) { return std::string(Info.param.Name); });

// A table entry's no-execute bit forbids execution of every page below it:
// when a page below becomes executable, each entry above it on the way
// loses the bit too; its neighbours keep theirs.
TEST_F(ProtectPageTables, ClearsTheTableEntriesNoExecuteWhenAPageBelowBecomesExecutable) {
  Table *L2 = Level2(PAGE_PRESENT | PAGE_WRITABLE | PAGE_NO_EXECUTE);
  Table *L1 = M.NewTable();
  L2->Entries[1] = Pointer(L1) | PAGE_PRESENT | PAGE_WRITABLE | PAGE_NO_EXECUTE;
  for (UINTN Index = 0; Index < 512; ++Index) {
    L1->Entries[Index] = (MiB2 + Index * PAGE_SIZE) | PAGE_PRESENT | PAGE_NO_EXECUTE;
  }
  ASSERT_EQ(PageTablesEdit(MiB2 + 3 * PAGE_SIZE, MiB2 + 4 * PAGE_SIZE, 0, PAGE_NO_EXECUTE), EFI_SUCCESS);
  EXPECT_EQ(TableOf(M.Top.Entries[0])->Entries[0] & PAGE_NO_EXECUTE, 0u);
  EXPECT_EQ(L2->Entries[1] & PAGE_NO_EXECUTE, 0u);
  EXPECT_EQ(L1->Entries[3], (MiB2 + 3 * PAGE_SIZE) | PAGE_PRESENT);
  EXPECT_NE(L1->Entries[2] & PAGE_NO_EXECUTE, 0u);
  EXPECT_NE(L1->Entries[4] & PAGE_NO_EXECUTE, 0u);
  EXPECT_EQ(M.Spare.size(), 4u);
}

// With no page left for a table, the change stops with an error and leaves
// the large page as it was.
TEST_F(ProtectPageTables, ReportsAMissingTableAndLeavesTheLargePage) {
  Table *L2 = Level2();
  L2->Entries[1] = MiB2 | PAGE_PRESENT | PAGE_WRITABLE | PAGE_LARGE;
  M.Spare.clear();
  EXPECT_EQ(PageTablesEdit(MiB2, MiB2 + PAGE_SIZE, PAGE_NO_EXECUTE, 0), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(L2->Entries[1], MiB2 | PAGE_PRESENT | PAGE_WRITABLE | PAGE_LARGE);
}
