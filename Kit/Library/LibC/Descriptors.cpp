// SPDX-License-Identifier: BSD-2-Clause-Patent
// The descriptor table and the console devices behind the standard streams.
#include <Library/UefiBootServicesTableLib.h>

#include "LibCInternal.h"

static bool SameName(CONST CHAR8 *A, CONST CHAR8 *B) {
  while (*A != '\0' && *A == *B) {
    ++A;
    ++B;
  }
  return *A == *B;
}

// The console a device name stands for: null when the system table has
// none. Standard error falls back to the console output.
static bool FindConsole(CONST CHAR8 *Name, VOID **Console) {
  if (SameName(Name, "stdin:")) {
    *Console = gST->ConIn;
  } else if (SameName(Name, "stdout:")) {
    *Console = gST->ConOut;
  } else if (SameName(Name, "stderr:")) {
    *Console = gST->StdErr != nullptr ? gST->StdErr : gST->ConOut;
  } else {
    return false;
  }
  return true;
}

static int Fail(int Errno, EFI_STATUS Status) {
  mKitLibC->Errno = Errno;
  mKitLibC->LastStatus = Status;
  return -1;
}

extern "C" int KitLibCOpen(int Descriptor, CONST CHAR8 *Name) {
  VOID *Console = nullptr;
  if (!FindConsole(Name, &Console)) {
    return Fail(KIT_ENOENT, EFI_NOT_FOUND);
  }
  // A device whose console the system table lacks cannot be opened.
  if (Console == nullptr) {
    return Fail(KIT_ENODEV, EFI_NOT_FOUND);
  }
  mKitLibC->Descriptors[Descriptor].Open = TRUE;
  return Descriptor;
}

extern "C" void KitLibCClose(int Descriptor) {
  mKitLibC->Descriptors[Descriptor].Open = FALSE;
}
