// SPDX-License-Identifier: BSD-2-Clause-Patent
// Entry point of an application image: runs the library constructors, then
// the module's entry function, and returns that function's status as the
// image's exit status.
#pragma once
#include <AutoGen.h>

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
