// SPDX-License-Identifier: BSD-2-Clause-Patent
// The page-fault and debug-exception handlers: tell the modules' violations
// of the access policy from the firmware's own accesses, report the first
// violation and end the boot, and let each access of the firmware (and of
// the driver itself) through for that one instruction.
#pragma once
#include <Protocol/Cpu.h>
#include <Uefi.h>

// What the handlers need to know before the first fault: where the stack is
// (the memory-map entry that holds it), to name it in a report, and the
// reset service as it was when the driver was loaded, to power off.
VOID FaultHandlerPrepare(UINT64 StackStart, UINT64 StackEnd, EFI_RESET_SYSTEM ResetSystem);

// Registered for vector 14 through the CPU architectural protocol.
VOID EFIAPI FaultHandlerOnPageFault(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context);

// Registered for vector 1: ends the one instruction a page was let through
// for, and takes the access back.
VOID EFIAPI FaultHandlerOnDebug(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context);

// A violation found in a wrapped service: prints "Protect: <What>, by <the
// code at Caller>; the boot ends" and powers off. Never returns.
[[noreturn]] VOID FaultHandlerReport(CONST CHAR8 *What, UINT64 Caller);
