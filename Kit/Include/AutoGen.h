// SPDX-License-Identifier: BSD-2-Clause-Patent
// What each module's generated start-up source (<Name>AutoGen.cpp, written by
// efi_module()) defines, and what the entry-point libraries call.
#pragma once
#include <Uefi.h>

extern "C" {
// The module's base name, as its build description gives it.
extern CONST CHAR8 gEfiCallerBaseName[];

// Runs the constructors of the libraries the module binds, in the order its
// build description lists them.
VOID EFIAPI ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Calls the module's entry function and returns its status.
EFI_STATUS EFIAPI ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}

// A host-mode module is a shared object that exports its entry point alone;
// PE32+ images have no exports at all.
#if defined(__ELF__)
#define KIT_MODULE_ENTRY_EXPORT __attribute__((visibility("default")))
#else
#define KIT_MODULE_ENTRY_EXPORT
#endif
