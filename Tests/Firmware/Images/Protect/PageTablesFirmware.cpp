// SPDX-License-Identifier: BSD-2-Clause-Patent
// The page tables on the firmware: the paging registers, the store with
// write protection off, and the reserve that new tables come from.
#include "PageTableMemory.h"
#include "PageTables.h"
#include "Processor.h"
#include <Library/UefiBootServicesTableLib.h>

UINT64 *PageTableTop(VOID) {
  return (UINT64 *)(UINTN)(ProcessorReadCr3() & PAGE_ADDRESS);
}

// The firmware maps its own page tables read-only, and so does the reserve
// below: entries are stored with CR0.WP off, for the store alone, with
// interrupts off (no other code may run while supervisor writes ignore
// read-only pages).
VOID PageTableStore(UINT64 *Entry, UINT64 Value) {
  UINT64 Cr0 = ProcessorReadCr0();
  ProcessorWriteCr0(Cr0 & ~CR0_WRITE_PROTECT);
  *Entry = Value;
  ProcessorWriteCr0(Cr0);
}

// The reserve: runs of pages taken from the firmware a run at a time and
// mapped read-only and not executable as soon as they are taken, so that no
// image can write a table that the driver made. One change splits at most
// two large pages at each level below the top.
#define RESERVE_RUN_PAGES 64
#define RESERVE_RUNS 32
#define TABLES_PER_CHANGE 6
static EFI_PHYSICAL_ADDRESS mRuns[RESERVE_RUNS];
static UINTN mRunCount = 0;
// The pages of the last run not yet taken.
static UINTN mRunUsed = RESERVE_RUN_PAGES;

UINT64 *PageTableTake(VOID) {
  if (mRunCount == 0 || mRunUsed == RESERVE_RUN_PAGES) {
    return nullptr;
  }
  return (UINT64 *)(UINTN)(mRuns[mRunCount - 1] + PAGE_SIZE * mRunUsed++);
}

static EFI_STATUS EditAtHighLevel(UINT64 Start, UINT64 End, UINT64 Set, UINT64 Clear) {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  EFI_STATUS Status = PageTablesEdit(Start, End, Set, Clear);
  gBS->RestoreTPL(Tpl);
  return Status;
}

// A new run when the last one has too few pages left for a change. The new
// run is mapped read-only with tables of its own (or of the old run's rest).
static VOID FillReserve(VOID) {
  if (mRunCount != 0 && RESERVE_RUN_PAGES - mRunUsed >= 2 * TABLES_PER_CHANGE) {
    return;
  }
  if (mRunCount == RESERVE_RUNS) {
    return;
  }
  EFI_PHYSICAL_ADDRESS Run = 0;
  if (EFI_ERROR(
          ((EFI_ALLOCATE_PAGES)gBS->AllocatePages)(AllocateAnyPages, EfiBootServicesData, RESERVE_RUN_PAGES, &Run))) {
    return;
  }
  mRuns[mRunCount++] = Run;
  mRunUsed = 0;
  EditAtHighLevel(Run, Run + RESERVE_RUN_PAGES * PAGE_SIZE, PAGE_NO_EXECUTE, PAGE_WRITABLE);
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

EFI_STATUS PageTablesChange(UINT64 Start, UINT64 End, UINT64 Set, UINT64 Clear) {
  FillReserve();
  return EditAtHighLevel(Start, End, Set, Clear);
}

VOID PageTablesFlush(VOID) {
  ProcessorWriteCr3(ProcessorReadCr3());
}
