// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the parts of the kit's C library share: the record the start-up
// allocates for its own data, the descriptor table, and the error codes.
#pragma once
#include <Uefi.h>
#include <setjmp.h>
#include <stdlib.h>

// The descriptors: standard input, output and error (0 to 2), the only ones
// the library opens.
#define KIT_LIBC_DESCRIPTORS 3

// errno values the library sets, with their strerror texts in StrError.cpp.
#define KIT_ENOENT 2
#define KIT_ENODEV 19

// One descriptor of the table; the start-up closes those left open.
typedef struct {
  BOOLEAN Open;
} KIT_LIBC_DESCRIPTOR;

// The start-up's data for one run of the program, in one pool block.
typedef struct {
  jmp_buf ExitJump; // exit() returns to the start-up through it
  int ExitValue;    // main's result or exit()'s argument
  UINTN AtExitCount;
  void (*AtExit[KIT_ATEXIT_MAX])(void);
  KIT_LIBC_DESCRIPTOR Descriptors[KIT_LIBC_DESCRIPTORS];
  int Errno;             // errno: the last failure's code
  EFI_STATUS LastStatus; // the firmware status behind the last failure
  int Argc;
  char **Argv; // Argc strings in UTF-8 and a null, one pool block
} KIT_LIBC_STATE;

// The running program's data; null outside ShellAppMain.
extern "C" __attribute__((visibility("hidden"))) KIT_LIBC_STATE *mKitLibC;

extern "C" {
__attribute__((visibility("hidden"))) CONST CHAR8 *KitLibCStrError(int Errno);

// Opens the device Name ("stdin:", "stdout:", "stderr:") on Descriptor, a
// free one. Returns Descriptor, or -1 with Errno and LastStatus set.
__attribute__((visibility("hidden"))) int KitLibCOpen(int Descriptor, CONST CHAR8 *Name);
__attribute__((visibility("hidden"))) void KitLibCClose(int Descriptor);

// Builds Argc UTF-8 strings from the UCS-2 arguments in one pool block
// (State->Argv, closed by a null). EFI_OUT_OF_RESOURCES without pool.
__attribute__((visibility("hidden"))) EFI_STATUS KitLibCConvertArguments(KIT_LIBC_STATE *State, UINTN Argc,
                                                                         CHAR16 **Argv);
}
