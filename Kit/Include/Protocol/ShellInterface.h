// SPDX-License-Identifier: BSD-2-Clause-Patent
// The older shell's per-application interface, put on the image handle of
// each application that shell starts: the image, the arguments (Argv[0] is
// the program's name), the arguments as given before redirection was taken
// out, and the standard files.
#pragma once
#include <Base.h>

#define SHELL_INTERFACE_PROTOCOL_GUID                \
  {                                                  \
    0x47C7B223, 0xC42A, 0x11D2, {                    \
      0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B \
    }                                                \
  }
// The sixteen bytes the GUID occupies in memory.
static_assert(KitGuidHasBytes(EFI_GUID SHELL_INTERFACE_PROTOCOL_GUID,
                              EFI_GUID_BYTES{0x23, 0xB2, 0xC7, 0x47, 0x2A, 0xC4, 0xD2, 0x11, 0x8E, 0x57, 0x00, 0xA0,
                                             0xC9, 0x69, 0x72, 0x3B}));

// The older shell's file records and image information; the start-up
// touches neither.
typedef VOID *SHELL_INTERFACE_FILE;
typedef VOID *SHELL_INTERFACE_IMAGE_INFO;

typedef struct {
  VOID *ImageHandle;
  SHELL_INTERFACE_IMAGE_INFO Info;
  CHAR16 **Argv;
  UINTN Argc;
  CHAR16 **RedirArgv;
  UINTN RedirArgc;
  SHELL_INTERFACE_FILE StdIn;
  SHELL_INTERFACE_FILE StdOut;
  SHELL_INTERFACE_FILE StdErr;
  BOOLEAN EchoOn; // the record is padded to 8 bytes after it
} EFI_SHELL_INTERFACE;

static_assert(sizeof(EFI_SHELL_INTERFACE) == 80);
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE, ImageHandle) == 0x00);
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE, Info) == 0x08);
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE, Argv) == 0x10);
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE, Argc) == 0x18);
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE, RedirArgv) == 0x20);
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE, RedirArgc) == 0x28);
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE, StdIn) == 0x30);
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE, StdOut) == 0x38);
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE, StdErr) == 0x40);
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE, EchoOn) == 0x48);

extern "C" EFI_GUID gEfiShellInterfaceGuid;
