// SPDX-License-Identifier: BSD-2-Clause-Patent
// exit and atexit: the program's end goes back to the start-up, which runs
// the handlers.
#include "LibCInternal.h"

extern "C" int atexit(void (*Function)(void)) {
  if (mKitLibC == nullptr || Function == nullptr || mKitLibC->AtExitCount == KIT_ATEXIT_MAX) {
    return -1;
  }
  mKitLibC->AtExit[mKitLibC->AtExitCount++] = Function;
  return 0;
}

extern "C" void exit(int Status) {
  mKitLibC->ExitValue = Status;
  longjmp(mKitLibC->ExitJump, 1);
}
