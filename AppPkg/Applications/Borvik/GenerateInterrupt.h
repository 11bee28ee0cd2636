// SPDX-License-Identifier: BSD-2-Clause-Patent
// The software interrupt that Borvik raises.
#pragma once
#include <Base.h>

extern "C" {
// Executes int 0x41: the firmware dispatches vector 65 to the handler
// registered for it, then execution resumes after the instruction.
VOID EFIAPI GenerateInterrupt(VOID);
}
