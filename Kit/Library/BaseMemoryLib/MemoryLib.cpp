// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fill, copy and compare of byte buffers. The compiler may turn the loops
// into calls of memset and memcpy: the host C library or, in images,
// CompilerIntrinsicsLib provides them.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

extern "C" {
VOID *EFIAPI SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  ASSERT(Length == 0 || Buffer != nullptr);
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID *EFIAPI ZeroMem(VOID *Buffer, UINTN Length) {
  return SetMem(Buffer, Length, 0);
}

VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  ASSERT(Length == 0 || (DestinationBuffer != nullptr && SourceBuffer != nullptr));
  UINT8 *Destination = (UINT8 *)DestinationBuffer;
  CONST UINT8 *Source = (CONST UINT8 *)SourceBuffer;
  if (Destination == Source || Length == 0) {
    return DestinationBuffer;
  }
  // Copy away from the overlap: forwards when the destination lies below the
  // source, backwards otherwise.
  if ((UINTN)Destination < (UINTN)Source) {
    for (UINTN Index = 0; Index < Length; Index++) {
      Destination[Index] = Source[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; Index--) {
      Destination[Index - 1] = Source[Index - 1];
    }
  }
  return DestinationBuffer;
}

INTN EFIAPI CompareMem(CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  ASSERT(Length == 0 || (DestinationBuffer != nullptr && SourceBuffer != nullptr));
  CONST UINT8 *Destination = (CONST UINT8 *)DestinationBuffer;
  CONST UINT8 *Source = (CONST UINT8 *)SourceBuffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Destination[Index] != Source[Index]) {
      return (INTN)Destination[Index] - (INTN)Source[Index];
    }
  }
  return 0;
}
}
