// SPDX-License-Identifier: BSD-2-Clause-Patent
// memset, memcpy, memmove and memcmp for images. Byte loops: the images'
// buffers are small, and the loops must stay loops (no_builtin, and the
// library is built with -fno-builtin) so they never call themselves.
#include <Base.h>

#define INTRINSIC extern "C" __attribute__((no_builtin))

INTRINSIC void *memset(void *Buffer, int Value, UINTN Length) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = (UINT8)Value;
  }
  return Buffer;
}

INTRINSIC void *memcpy(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

INTRINSIC void *memmove(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if ((UINTN)To < (UINTN)From) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else if (To != From) {
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

INTRINSIC int memcmp(const void *Left, const void *Right, UINTN Length) {
  const UINT8 *A = (const UINT8 *)Left;
  const UINT8 *B = (const UINT8 *)Right;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (int)A[Index] - (int)B[Index];
    }
  }
  return 0;
}
