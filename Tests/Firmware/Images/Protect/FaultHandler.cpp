// SPDX-License-Identifier: BSD-2-Clause-Patent
// The page-fault and debug-exception handlers and the report on the serial
// port.
//
// Whose access it is. A read or a write is the module's when the instruction
// that made it lies in an image under test: that is a violation, whatever
// page it touched. Any other is the firmware's (a boot service copying for a
// module, its fill of an unloaded image's pages, a look at page 0) or the
// driver's own (its writes to its read-only data): the page gets back the
// access the protection took, for that one instruction only. The handler
// sets the trap flag (and clears the interrupt flag, so that nothing else
// runs meanwhile); the debug exception after the instruction takes the
// access back. So every later access is judged again. The firmware may not
// write the driver's own pages but for the memory map the driver asked for.
//
// A fetch is judged by where it lands: every page that may be run is mapped
// executable, so a fetch that faults is a violation whoever made it. The
// report names the code that jumped when the return address on the stack
// follows a call whose target is the faulting address (the call's bytes are
// decoded, and its target computed from the saved registers); otherwise it
// says that the jump's origin cannot be known. No page is ever made
// executable by a fault.
#include "FaultHandler.h"
#include "AccessPolicy.h"
#include "ImageTable.h"
#include "PageTableMemory.h"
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

// The power-off without the firmware: the ACPI PM1a control register of the
// q35 chipset's LPC bridge (bus 0, device 31), whose I/O base is in its PCI
// configuration at 0x40. Sleep type 0 with the enable bit is soft-off.
static constexpr UINT16 PCI_CONFIG_ADDRESS = 0xCF8;
static constexpr UINT16 PCI_CONFIG_DATA = 0xCFC;
static constexpr UINT32 LPC_CONFIG = 0x80000000u | (31u << 11);
static constexpr UINT32 LPC_PM_BASE = 0x40;
static constexpr UINT32 INTEL_VENDOR = 0x8086;
static constexpr UINT16 PM1_CONTROL = 4;
static constexpr UINT16 PM1_SLEEP_ENABLE = 1u << 13;

// Grants of one instruction: at most this many pages (a copy from one
// protected page to another that crosses a page boundary needs four).
#define GRANTS 4

// The handlers' state. The driver's data is read-only like every protected
// page, and the handlers may not fault on it: each field is stored with
// PageTableStore.
typedef struct {
  UINT64 StackStart;
  UINT64 StackEnd;
  UINT64 ResetSystem;
  UINT64 InHandler; // a page fault is being handled
  UINT64 Ending;    // the boot is ending: a second report goes straight to the port
  UINT64 Count;     // grants open until the next debug exception
  UINT64 Flags;     // RFLAGS.TF and IF as they were before the first grant
  UINT64 Entry[GRANTS];
  UINT64 Before[GRANTS];
  UINT64 Address[GRANTS];
} HANDLER_STATE;
static HANDLER_STATE mState;

static VOID Store(UINT64 *Field, UINT64 Value) {
  PageTableStore(Field, Value);
}

VOID FaultHandlerPrepare(UINT64 StackStart, UINT64 StackEnd, EFI_RESET_SYSTEM ResetSystem) {
  mState.StackStart = StackStart;
  mState.StackEnd = StackEnd;
  mState.ResetSystem = (UINT64)(UINTN)ResetSystem;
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

static CONST CHAR8 *TypeName(UINT32 Type) {
  switch (Type) {
  case EfiLoaderData:
  case EfiBootServicesData:
  case EfiConventionalMemory:
    return "pool or free memory";
  case EfiReservedMemoryType:
    return "reserved memory";
  case EfiLoaderCode:
    return "loader code memory";
  case EfiBootServicesCode:
    return "boot-services code memory";
  case EfiRuntimeServicesCode:
    return "runtime-services code memory";
  case EfiRuntimeServicesData:
    return "runtime-services data memory";
  case EfiACPIReclaimMemory:
    return "ACPI reclaim memory";
  case EfiACPIMemoryNVS:
    return "ACPI NVS memory";
  case EfiMemoryMappedIO:
  case EfiMemoryMappedIOPortSpace:
    return "device memory";
  default:
    return "memory outside every image";
  }
}

// Where Address lies: "<image> <section>", "<image> headers", page 0, the
// stack (at or above the stack pointer, in the memory-map entry that held
// the stack when the driver was loaded), the page tables, the firmware's
// code, or the memory type of its memory-map entry (as the map was when the
// policy was last applied).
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
  } else if (Address >= StackPointer && Address >= mState.StackStart && Address < mState.StackEnd) {
    Send("the stack");
  } else if (PageTablesIsTable(Address)) {
    Send("the page tables");
  } else if (AccessPolicyIsFirmwareImage(Address)) {
    Send("the firmware's code");
  } else if (AccessPolicyRegionOf(Address, &Start, &End, &Type)) {
    Send(TypeName(Type));
  } else {
    Send("memory outside every image");
  }
}

// The code at Address: "<image> <section> at <Address>" or "the firmware at
// <Address>".
static VOID SendCode(UINT64 Address) {
  CONST PROTECTED_SECTION *Section = nullptr;
  CONST PROTECTED_IMAGE *Image = ImageTableFind(Address, &Section);
  if (Image != nullptr) {
    Send(Image->Name);
    Send(" ");
    Send(Section != nullptr ? Section->Name : "headers");
  } else {
    Send("the firmware");
  }
  Send(" at ");
  SendHex(Address);
}

// Powers off: through the LPC bridge's PM1a control register when the
// machine has one, else through the reset service saved when the driver was
// loaded; then halts with interrupts off. A report made while ending (a
// fault in the reset service) goes straight here without the service.
[[noreturn]] static VOID EndTheBoot(VOID) {
  BOOLEAN Again = mState.Ending != 0;
  Store(&mState.Ending, 1);
  ProcessorOutPort32(PCI_CONFIG_ADDRESS, LPC_CONFIG);
  UINT32 Id = ProcessorInPort32(PCI_CONFIG_DATA);
  ProcessorOutPort32(PCI_CONFIG_ADDRESS, LPC_CONFIG | LPC_PM_BASE);
  UINT16 PmBase = (UINT16)(ProcessorInPort32(PCI_CONFIG_DATA) & 0xFF80u);
  if ((Id & 0xFFFFu) == INTEL_VENDOR && PmBase != 0) {
    ProcessorOutPort16((UINT16)(PmBase + PM1_CONTROL), PM1_SLEEP_ENABLE);
  }
  if (!Again && mState.ResetSystem != 0) {
    ((EFI_RESET_SYSTEM)(UINTN)mState.ResetSystem)(EfiResetShutdown, EFI_ABORTED, 0, nullptr);
  }
  ProcessorDisableInterrupts();
  for (;;) {
    ProcessorHalt();
  }
}

VOID FaultHandlerReport(CONST CHAR8 *What, UINT64 Caller) {
  ProcessorDisableInterrupts();
  Send("\r\nProtect: ");
  Send(What);
  Send(", by ");
  SendCode(Caller);
  Send("; the boot ends\r\n");
  EndTheBoot();
}

// The value of general register Number (the encoding's: 0 rax ... 15 r15)
// as it was when the faulting call executed.
static UINT64 Register(CONST EFI_SYSTEM_CONTEXT_X64 *State, UINTN Number) {
  switch (Number) {
  case 0:
    return State->Rax;
  case 1:
    return State->Rcx;
  case 2:
    return State->Rdx;
  case 3:
    return State->Rbx;
  case 4:
    return State->Rsp + 8; // before the call pushed its return address
  case 5:
    return State->Rbp;
  case 6:
    return State->Rsi;
  case 7:
    return State->Rdi;
  case 8:
    return State->R8;
  case 9:
    return State->R9;
  case 10:
    return State->R10;
  case 11:
    return State->R11;
  case 12:
    return State->R12;
  case 13:
    return State->R13;
  case 14:
    return State->R14;
  default:
    return State->R15;
  }
}

static BOOLEAN ReadWord(UINT64 Address, UINT64 *Value) {
  if (!PageTablesReadable(Address, 8)) {
    return FALSE;
  }
  *Value = *(CONST volatile UINT64 *)(UINTN)Address;
  return TRUE;
}

// Whether the Length bytes before Return are an indirect call (FF /2,
// optionally after a REX prefix) whose target, by the saved registers and
// memory, is Target.
static BOOLEAN IndirectCallTo(CONST EFI_SYSTEM_CONTEXT_X64 *State, CONST UINT8 *Code, UINTN Length, UINT64 Return,
                              UINT64 Target) {
  UINTN At = 0;
  UINT8 Rex = 0;
  if ((Code[0] & 0xF0) == 0x40) {
    Rex = Code[0];
    At = 1;
  }
  if (Code[At] != 0xFF || At + 2 > Length) {
    return FALSE;
  }
  UINT8 ModRm = Code[At + 1];
  UINTN Mod = ModRm >> 6, Reg = (ModRm >> 3) & 7, Rm = ModRm & 7;
  if (Reg != 2) {
    return FALSE;
  }
  UINTN Base = Rm | ((Rex & 1u) << 3);
  At += 2;
  if (Mod == 3) {
    return At == Length && Register(State, Base) == Target;
  }
  UINT64 Slot = 0;
  if (Mod == 0 && Rm == 5) {
    if (At + 4 != Length) {
      return FALSE;
    }
    INT32 Displacement = (INT32)(Code[At] | (Code[At + 1] << 8) | (Code[At + 2] << 16) | ((UINT32)Code[At + 3] << 24));
    Slot = Return + (UINT64)(INT64)Displacement;
  } else {
    if (Rm == 4) {
      // A SIB byte: only a base without an index.
      if (At + 1 > Length || ((Code[At] >> 3) & 7) != 4 || (Code[At] & 7) == 5) {
        return FALSE;
      }
      Base = (Code[At] & 7u) | ((Rex & 1u) << 3);
      ++At;
    }
    INT64 Displacement = 0;
    if (Mod == 1) {
      if (At + 1 != Length) {
        return FALSE;
      }
      Displacement = (INT8)Code[At];
    } else if (Mod == 2) {
      if (At + 4 != Length) {
        return FALSE;
      }
      Displacement = (INT32)(Code[At] | (Code[At + 1] << 8) | (Code[At + 2] << 16) | ((UINT32)Code[At + 3] << 24));
    } else if (At != Length) {
      return FALSE;
    }
    Slot = Register(State, Base) + (UINT64)Displacement;
  }
  UINT64 Value = 0;
  return ReadWord(Slot, &Value) && Value == Target;
}

// The return address on top of the stack when it follows a call whose
// target is Target; 0 when no call leads there (a jump, a return, a forged
// stack).
static UINT64 CallerOf(CONST EFI_SYSTEM_CONTEXT_X64 *State, UINT64 Target) {
  UINT64 Return = 0;
  if (!ReadWord(State->Rsp, &Return) || Return < 8 || !PageTablesReadable(Return - 8, 8)) {
    return 0;
  }
  CONST UINT8 *Code = (CONST UINT8 *)(UINTN)(Return - 8);
  if (Code[3] == 0xE8) {
    INT32 Relative = (INT32)(Code[4] | (Code[5] << 8) | (Code[6] << 16) | ((UINT32)Code[7] << 24));
    if (Return + (UINT64)(INT64)Relative == Target) {
      return Return;
    }
  }
  for (UINTN Length = 2; Length <= 8; ++Length) {
    if (IndirectCallTo(State, Code + 8 - Length, Length, Return, Target)) {
      return Return;
    }
  }
  return 0;
}

// Lets the instruction at the fault through the page's protection, for that
// instruction only: FALSE if the protection took nothing the access needs
// (the fault is a real one, not ours to mend) or too many pages are open.
static BOOLEAN Grant(EFI_SYSTEM_CONTEXT_X64 *State, UINT64 Address, UINT64 Error) {
  UINT64 *Entry = PageTablesLeaf(Address);
  if (Entry == nullptr || mState.Count == GRANTS) {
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
  if (After == Before) {
    return FALSE;
  }
  UINTN Index = mState.Count;
  if (Index == 0) {
    Store(&mState.Flags, State->Rflags & (RFLAGS_TRAP | RFLAGS_INTERRUPTS));
  }
  Store(&mState.Entry[Index], (UINT64)(UINTN)Entry);
  Store(&mState.Before[Index], Before);
  Store(&mState.Address[Index], Address);
  Store(&mState.Count, Index + 1);
  PageTableStore(Entry, After);
  ProcessorInvalidatePage(Address);
  State->Rflags = (State->Rflags | RFLAGS_TRAP) & ~RFLAGS_INTERRUPTS;
  return TRUE;
}

VOID EFIAPI FaultHandlerOnDebug(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  (VOID) Type;
  EFI_SYSTEM_CONTEXT_X64 *State = Context.SystemContextX64;
  if (mState.Count == 0) {
    return; // not a step of ours
  }
  // Last granted first: two grants on one large page give back the first
  // value.
  for (UINTN Index = mState.Count; Index-- > 0;) {
    PageTableStore((UINT64 *)(UINTN)mState.Entry[Index], mState.Before[Index]);
    ProcessorInvalidatePage(mState.Address[Index]);
  }
  Store(&mState.Count, 0);
  State->Rflags = (State->Rflags & ~(RFLAGS_TRAP | RFLAGS_INTERRUPTS)) | mState.Flags;
  State->Dr6 &= ~DR6_SINGLE_STEP;
}

VOID EFIAPI FaultHandlerOnPageFault(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  (VOID) Type;
  EFI_SYSTEM_CONTEXT_X64 *State = Context.SystemContextX64;
  UINT64 Address = State->Cr2;
  UINT64 Error = State->ExceptionData;
  if (mState.InHandler != 0 || mState.Ending != 0) {
    Send("\r\nProtect: a page fault in the protection's own handler at ");
    SendHex(Address);
    Send("; the boot ends\r\n");
    EndTheBoot();
  }
  Store(&mState.InHandler, 1);
  CONST PROTECTED_SECTION *Section = nullptr;
  CONST PROTECTED_IMAGE *Actor = ImageTableFind(State->Rip, &Section);
  CONST PROTECTED_IMAGE *Self = ImageTableSelf();
  // The driver's own pages: its image and the page tables (looked for only
  // outside every image: the walk over the tables is long).
  CONST PROTECTED_SECTION *Unused = nullptr;
  CONST PROTECTED_IMAGE *Owner = ImageTableFind(Address, &Unused);
  BOOLEAN OnSelf = Owner == Self || (Owner == nullptr && Address >= PAGE_SIZE && PageTablesIsTable(Address));
  if ((Error & FAULT_FETCH) == 0) {
    // A module's read or write is a violation; the firmware's is let
    // through, but on the driver's own pages only when the driver asked.
    BOOLEAN Module = Actor != nullptr && Actor != Self;
    BOOLEAN Allowed = Actor == Self || !OnSelf || AccessPolicyServiceWritesSelf();
    if (!Module && Allowed && Grant(State, Address, Error)) {
      Store(&mState.InHandler, 0);
      return;
    }
    if (!Module && Allowed) {
      Send("\r\nProtect: a page fault of the firmware's own, not the protection's: ");
    } else {
      Send("\r\nProtect: ");
    }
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
  if ((Error & FAULT_FETCH) != 0) {
    UINT64 Caller = CallerOf(State, State->Rip);
    if (Caller != 0) {
      Send(", called from ");
      SendCode(Caller);
    } else {
      Send(", jumped to from code that cannot be known");
    }
  } else {
    Send(", by ");
    SendCode(State->Rip);
  }
  Send("; the boot ends\r\n");
  EndTheBoot();
}
