// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory fill, copy and compare on byte buffers. Each returns its first
// argument (CompareMem: the difference of the first differing bytes, or 0).
#pragma once
#include <Base.h>

extern "C" {
VOID *EFIAPI ZeroMem(VOID *Buffer, UINTN Length);
VOID *EFIAPI SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
// Handles overlapping source and destination.
VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
INTN EFIAPI CompareMem(CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
}
