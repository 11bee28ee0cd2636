// SPDX-License-Identifier: BSD-2-Clause-Patent
// The page-fault handler and its report on the serial port.
//
// Whose fault it is. Only the modules' accesses are under test; the firmware
// keeps the access it had before the protection. A fault is the module's when
// the instruction that caused it lies in an image under test: the faulting
// instruction itself for a read or a write, and for an instruction fetch
// outside every image under test (code run from pool or the stack) the
// instruction that called it, whose return address is on top of the stack.
// Any other fault is the firmware's: its fill of the pages of an image it
// unloads, a thunk it runs from pool memory, a look at page 0. Such a fault
// gets back the access the protection took from its page (writable,
// executable, or page 0 present) and the firmware goes on; the policy takes
// the page again before the next image under test starts. So a module that
// has the firmware write its code for it (a boot service handed a pointer
// into .text) is not caught: the rule looks at the instruction, not at who
// asked.
#include "FaultHandler.h"
#include "AccessPolicy.h"
#include "ImageTable.h"
#include "PageTables.h"
#include "Processor.h"

// The error code the processor pushes with a page fault.
static constexpr UINT64 FAULT_PRESENT = 1ull << 0; // the page was present (else: not present)
static constexpr UINT64 FAULT_WRITE = 1ull << 1;
static constexpr UINT64 FAULT_FETCH = 1ull << 4; // an instruction fetch

// COM1, where the serial console is: the report goes to the port itself,
// since no firmware service may be called from an exception handler.
static constexpr UINT16 COM1 = 0x3F8;
static constexpr UINT16 COM1_LINE_STATUS = COM1 + 5;
static constexpr UINT8 LINE_STATUS_TRANSMIT_EMPTY = 0x20;
// How often the port is asked before a byte is sent anyway.
static constexpr UINTN TRANSMIT_POLLS = 100000;

static UINT64 mStackStart = 0;
static UINT64 mStackEnd = 0;
static EFI_RUNTIME_SERVICES *mRuntimeServices = nullptr;

VOID FaultHandlerPrepare(UINT64 StackStart, UINT64 StackEnd, EFI_RUNTIME_SERVICES *RuntimeServices) {
  mStackStart = StackStart;
  mStackEnd = StackEnd;
  mRuntimeServices = RuntimeServices;
}

static VOID SendByte(UINT8 Byte) {
  for (UINTN Poll = 0; Poll < TRANSMIT_POLLS; ++Poll) {
    if ((ProcessorInPort(COM1_LINE_STATUS) & LINE_STATUS_TRANSMIT_EMPTY) != 0) {
      break;
    }
  }
  ProcessorOutPort(COM1, Byte);
}

static VOID Send(CONST CHAR8 *Text) {
  for (; *Text != 0; ++Text) {
    SendByte((UINT8)*Text);
  }
}

// Upper-case hexadecimal without leading zeros, as the shell shows addresses.
static VOID SendHex(UINT64 Value) {
  CHAR8 Digits[17];
  UINTN Count = 0;
  do {
    Digits[Count++] = "0123456789ABCDEF"[Value % 16];
    Value /= 16;
  } while (Value != 0);
  while (Count != 0) {
    SendByte((UINT8)Digits[--Count]);
  }
}

// Where Address lies: "<image> <section>", "<image> headers", page 0, the
// stack (at or above the stack pointer, in the memory-map entry that held
// the stack when the driver was loaded), pool or free memory (by the memory
// map as it was when the last image started), or other memory.
static VOID SendPlace(UINT64 Address, UINT64 StackPointer) {
  UINT64 Start = 0, End = 0;
  UINT32 Type = 0;
  CONST PROTECTED_SECTION *Section = nullptr;
  CONST PROTECTED_IMAGE *Image = ImageTableFind(Address, &Section);
  if (Image != nullptr) {
    Send(Image->Name);
    Send(" ");
    Send(Section != nullptr ? Section->Name : "headers");
  } else if (Address < PAGE_SIZE) {
    Send("page 0");
  } else if (Address >= StackPointer && Address >= mStackStart && Address < mStackEnd) {
    Send("the stack");
  } else if (AccessPolicyRegionOf(Address, &Start, &End, &Type) &&
             (Type == EfiLoaderData || Type == EfiBootServicesData || Type == EfiConventionalMemory)) {
    Send("pool or free memory");
  } else {
    Send("memory outside every image");
  }
}

static VOID EndTheBoot(VOID) {
  if (mRuntimeServices != nullptr) {
    mRuntimeServices->ResetSystem(EfiResetShutdown, EFI_ABORTED, 0, nullptr);
  }
  for (;;) {
    __asm__ volatile("hlt");
  }
}

// Gives the page of a firmware fault back the access the protection took
// from it: writes for a write, execution for a fetch, presence for page 0.
// FALSE if the protection took nothing that the fault needs: the fault is a
// real one (a guard page of the firmware's, a wild pointer), not ours to mend.
static BOOLEAN GiveBack(UINT64 Address, UINT64 Error) {
  UINT64 *Entry = PageTablesLeaf(Address);
  if (Entry == nullptr) {
    return FALSE;
  }
  UINT64 Before = *Entry;
  UINT64 After = Before;
  if ((Error & FAULT_PRESENT) == 0) {
    if (Address >= PAGE_SIZE) {
      return FALSE;
    }
    After |= PAGE_PRESENT;
  }
  if ((Error & FAULT_WRITE) != 0) {
    After |= PAGE_WRITABLE;
  }
  if ((Error & FAULT_FETCH) != 0) {
    After &= ~PAGE_NO_EXECUTE;
  }
  if (After == Before) {
    return FALSE;
  }
  // Interrupts are off in an exception handler, as the store needs.
  PageTablesStore(Entry, After);
  ProcessorInvalidatePage(Address);
  return TRUE;
}

VOID EFIAPI FaultHandlerOnPageFault(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  (VOID) Type;
  CONST EFI_SYSTEM_CONTEXT_X64 *State = Context.SystemContextX64;
  UINT64 Address = State->Cr2;
  UINT64 Error = State->ExceptionData;
  CONST PROTECTED_SECTION *Section = nullptr;
  CONST PROTECTED_IMAGE *Culprit = ImageTableFind(State->Rip, &Section);
  UINT64 Origin = State->Rip;
  BOOLEAN Called = FALSE;
  if ((Error & FAULT_FETCH) != 0 && Culprit == nullptr) {
    // The fetch faulted at the call's target, before anything was pushed
    // but the return address.
    Origin = *(CONST UINT64 *)(UINTN)State->Rsp;
    Culprit = ImageTableFind(Origin, &Section);
    Called = TRUE;
  }
  if (Culprit == nullptr) {
    if (GiveBack(Address, Error)) {
      return;
    }
    Send("\r\nProtect: a page fault of the firmware's own, not the protection's: ");
  } else {
    Send("\r\nProtect: ");
  }
  CONST CHAR8 *Kind = (Error & FAULT_FETCH) != 0 ? "execute" : (Error & FAULT_WRITE) != 0 ? "write" : "read";
  Send(Kind);
  Send(" at ");
  SendHex(Address);
  Send(" in ");
  SendPlace(Address, State->Rsp);
  if ((Error & FAULT_PRESENT) == 0 && Address >= PAGE_SIZE) {
    Send(" (not present)");
  }
  if (Culprit != nullptr) {
    Send(Called ? ", called from " : ", by ");
    Send(Culprit->Name);
    Send(" ");
    Send(Section != nullptr ? Section->Name : "headers");
    Send(" at ");
    SendHex(Origin);
  } else {
    Send(", by the firmware at ");
    SendHex(State->Rip);
  }
  Send("; the boot ends\r\n");
  EndTheBoot();
}
