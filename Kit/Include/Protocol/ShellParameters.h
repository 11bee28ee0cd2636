// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shell parameters protocol: what a UEFI Shell puts on the image handle
// of each application it starts. The command line split into arguments
// (Argv[0] is the program's name) and the standard handles of the shell.
#pragma once
#include <Base.h>

#define EFI_SHELL_PARAMETERS_PROTOCOL_GUID           \
  {                                                  \
    0x752F3136, 0x4E16, 0x4FDC, {                    \
      0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA \
    }                                                \
  }
// The sixteen bytes the GUID occupies in memory.
static_assert(KitGuidHasBytes(EFI_GUID EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                              EFI_GUID_BYTES{0x36, 0x31, 0x2F, 0x75, 0x16, 0x4E, 0xDC, 0x4F, 0xA2, 0x2A, 0xE5, 0xF4,
                                             0x68, 0x12, 0xF4, 0xCA}));

// The shell's file handles; the start-up does not use them.
typedef VOID *SHELL_FILE_HANDLE;

typedef struct {
  CHAR16 **Argv;
  UINTN Argc;
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
} EFI_SHELL_PARAMETERS_PROTOCOL;

static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 40);
static_assert(__builtin_offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argv) == 0x00);
static_assert(__builtin_offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 0x08);
static_assert(__builtin_offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdIn) == 0x10);
static_assert(__builtin_offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdOut) == 0x18);
static_assert(__builtin_offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdErr) == 0x20);

extern "C" EFI_GUID gEfiShellParametersProtocolGuid;
