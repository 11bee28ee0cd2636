// SPDX-License-Identifier: BSD-2-Clause-Patent
// Quellan's private record: the interrupt counter and the Print9Protocol
// table that is installed. The driver reaches it through mPrint9Private;
// host tests include this header to read the record they find in pool.
#pragma once
#include <Uefi.h>
#include <Protocol/Cpu.h>
#include <Protocol/Print9.h>

#define PRINT9_PRIVATE_DATA_SIGNATURE SIGNATURE_32('p', 'r', 't', '9')
static_assert(PRINT9_PRIVATE_DATA_SIGNATURE == 0x39747270);

// The counter's value after every load, and the vector it counts.
#define PRINT9_COUNTER_INITIAL_VALUE 1984u
#define PRINT9_INTERRUPT_VECTOR 65

typedef struct {
  UINTN Signature;
  // Raised by the vector-65 handler, read by ShowCounter; both access it
  // exactly once per call, as one 64-bit access.
  UINTN Counter;
  PRINT9_PROTOCOL Print9;
} PRINT9_PRIVATE_DATA;

static_assert(__builtin_offsetof(PRINT9_PRIVATE_DATA, Signature) == 0);
static_assert(__builtin_offsetof(PRINT9_PRIVATE_DATA, Counter) == 8);
static_assert(__builtin_offsetof(PRINT9_PRIVATE_DATA, Print9) == 16);
static_assert(sizeof(PRINT9_PRIVATE_DATA) == 96);

extern "C" {
EFI_STATUS EFIAPI Print9DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Print9ShowCounter(VOID);
VOID EFIAPI Print9InterruptHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext);
}

static_assert(__is_same(PRINT9_SHOW_COUNTER, decltype(&Print9ShowCounter)));
static_assert(__is_same(EFI_CPU_INTERRUPT_HANDLER, decltype(&Print9InterruptHandler)));
