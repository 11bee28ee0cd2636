// SPDX-License-Identifier: BSD-2-Clause-Patent
// The C library's start-up: from the shell's arguments to main and back to
// the image's status.
#include <Library/ShellCEntryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include "LibCInternal.h"

// The program's entry, with the C signature.
__attribute__((visibility("hidden"))) int main(int argc, char **argv);

KIT_LIBC_STATE *mKitLibC = nullptr;

constexpr CONST CHAR8 *StandardDevices[] = {"stdin:", "stdout:", "stderr:"};
static_assert(sizeof(StandardDevices) / sizeof(StandardDevices[0]) == KIT_LIBC_DESCRIPTORS);

// Descriptors 0 to 2 on the console. One that cannot be opened is reported
// and left closed; the program runs all the same.
static void OpenStandardStreams(KIT_LIBC_STATE *State) {
  for (int Descriptor = 0; Descriptor < KIT_LIBC_DESCRIPTORS; ++Descriptor) {
    if (KitLibCOpen(Descriptor, StandardDevices[Descriptor]) != Descriptor) {
      Print(u"ERROR Initializing Standard IO: %a.\n    %r\n", KitLibCStrError(State->Errno), State->LastStatus);
    }
  }
}

// The handlers run last registered first. Each leaves the table before it
// runs, so that an exit() inside one goes on with the rest.
static void RunAtExitHandlers(KIT_LIBC_STATE *State) {
  while (State->AtExitCount > 0) {
    State->AtExit[--State->AtExitCount]();
  }
}

static EFI_STATUS ExitStatus(int Value) {
  return Value == EXIT_FAILURE ? EFI_ABORTED : (EFI_STATUS)(INTN)Value;
}

static void Release(KIT_LIBC_STATE *State) {
  for (int Descriptor = KIT_LIBC_DESCRIPTORS - 1; Descriptor >= 0; --Descriptor) {
    if (State->Descriptors[Descriptor].Open) {
      KitLibCClose(Descriptor);
    }
  }
  if (State->Argv != nullptr) {
    gBS->FreePool(State->Argv);
  }
  mKitLibC = nullptr;
  gBS->FreePool(State);
}

extern "C" INTN EFIAPI ShellAppMain(UINTN Argc, CHAR16 **Argv) {
  KIT_LIBC_STATE *State = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof(*State), (VOID **)&State))) {
    return (INTN)EFI_OUT_OF_RESOURCES;
  }
  gBS->SetMem(State, sizeof(*State), 0);
  mKitLibC = State;

  OpenStandardStreams(State);

  if (EFI_ERROR(KitLibCConvertArguments(State, Argc, Argv))) {
    Release(State);
    return (INTN)EFI_OUT_OF_RESOURCES;
  }

  // exit() comes back here with a non-zero result; State lives in pool, so
  // nothing the jump restores is lost.
  if (setjmp(State->ExitJump) == 0) {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmain"
    State->ExitValue = main(State->Argc, State->Argv);
#pragma clang diagnostic pop
  }
  RunAtExitHandlers(State);

  EFI_STATUS Status = ExitStatus(State->ExitValue);
  Release(State);
  return (INTN)Status;
}
