// SPDX-License-Identifier: BSD-2-Clause-Patent
// strerror's texts for the errno values the library sets.
#include "LibCInternal.h"

extern "C" CONST CHAR8 *KitLibCStrError(int Errno) {
  switch (Errno) {
  case 0:
    return "No error";
  case KIT_ENOENT:
    return "No such file or directory";
  case KIT_ENODEV:
    return "No such device";
  default:
    return "Unknown error";
  }
}
