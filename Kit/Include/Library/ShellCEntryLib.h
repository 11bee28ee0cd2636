// SPDX-License-Identifier: BSD-2-Clause-Patent
// The entry of an application that a UEFI Shell starts. ShellCEntryLib is
// the module's entry function: it takes the arguments from the shell's
// parameters on the image handle (or the older shell's interface) and
// passes them to ShellAppMain, whose result becomes the image's status.
// Without either, the image ends with status -1 and ShellAppMain never runs.
#pragma once
#include <Uefi.h>

extern "C" {
EFI_STATUS EFIAPI ShellCEntryLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Supplied by the application or its C library. Argv[0] is the program's name.
INTN EFIAPI ShellAppMain(UINTN Argc, CHAR16 **Argv);
}
