// SPDX-License-Identifier: BSD-2-Clause-Patent
// The page-fault handler: tells the modules' violations of the access policy
// from the firmware's own faults, reports the first and ends the boot, gives
// the second its page back and lets it go on.
#pragma once
#include <Protocol/Cpu.h>
#include <Uefi.h>

// What the handler needs to know before the first fault: where the stack is
// (the memory-map entry that holds it), to name it in a report, and the
// runtime services, to power off.
VOID FaultHandlerPrepare(UINT64 StackStart, UINT64 StackEnd, EFI_RUNTIME_SERVICES *RuntimeServices);

// Registered for vector 14 through the CPU architectural protocol.
VOID EFIAPI FaultHandlerOnPageFault(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context);
