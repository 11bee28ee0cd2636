// SPDX-License-Identifier: BSD-2-Clause-Patent
// The code the run-from-data controls copy into data memory and call:
// "mov eax, 42; ret", a function that returns 42 under the UEFI calling
// convention.
#pragma once
#include <Base.h>

#define CONTROL_CODE_BYTES 6
#define CONTROL_CODE_RESULT 42u
typedef UINT32(EFIAPI *CONTROL_CODE)(VOID);

// Copies the code into Buffer through volatile stores, so that the compiler
// keeps every byte of it.
static inline VOID ControlCodeCopy(volatile UINT8 *Buffer) {
  static CONST UINT8 Code[CONTROL_CODE_BYTES] = {0xB8, CONTROL_CODE_RESULT, 0x00, 0x00, 0x00, 0xC3};
  for (UINTN Index = 0; Index < CONTROL_CODE_BYTES; ++Index) {
    Buffer[Index] = Code[Index];
  }
}
