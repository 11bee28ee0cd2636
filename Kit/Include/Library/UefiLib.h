// SPDX-License-Identifier: BSD-2-Clause-Patent
// The console print of the kit's UEFI library.
#pragma once
#include <Uefi.h>

extern "C" {
// Formats like UnicodeSPrint into a pool buffer of
// PcdUefiLibMaxPrintBufferSize characters and a terminator, writes the text
// to the system table's ConOut and frees the buffer. Returns the number of
// characters written; 0 when the buffer cannot be had or the output fails.
UINTN EFIAPI Print(CONST CHAR16 *Format, ...);
}
