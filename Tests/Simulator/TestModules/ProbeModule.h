// SPDX-License-Identifier: BSD-2-Clause-Patent
// The probe: a small module that the simulator's own tests load. What its
// entry does is asked for by a request that the test puts on the probe's
// image handle; the entry writes back what the firmware answered.
#pragma once
#include <Uefi.h>
#include <Protocol/Cpu.h>

#define PROBE_REQUEST_GUID                           \
  {                                                  \
    0x3c0f9a51, 0x7d24, 0x4b8e, {                    \
      0x9e, 0x13, 0x55, 0x0a, 0xc2, 0x6b, 0x48, 0xd7 \
    }                                                \
  }
#define PROBE_SERVICE_GUID                           \
  {                                                  \
    0x8e21d4b0, 0x1f6a, 0x4c37, {                    \
      0xa5, 0x92, 0x0d, 0x7e, 0x3b, 0xc4, 0x61, 0x2f \
    }                                                \
  }

typedef struct {
  // Asked for, in the order the entry does it.
  UINTN AllocateSize;        // allocate this many bytes of boot-services data; 0: none
  const CHAR16 *Message;     // write this to ConOut; null: nothing
  BOOLEAN InstallService;    // install the probe service on a new handle
  BOOLEAN ServiceInPool;     // ... from a copy of its table in pool
  EFI_EXCEPTION_TYPE Vector; // register the probe's handler for it; -1: none
  BOOLEAN RaiseInt41;        // execute int 0x41
  EFI_STATUS ReturnStatus;   // the entry's status
  // Answered.
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_STATUS AllocateStatus;
  VOID *Allocated;
  EFI_STATUS InstallStatus;
  EFI_HANDLE ServiceHandle;
  EFI_STATUS RegisterStatus;
  UINT64 CounterAfterInt41;
} PROBE_REQUEST;

// Installed on a new handle; reads and moves the module's own counter, which
// its interrupt handler also increments.
typedef struct {
  UINT64(EFIAPI *ReadCounter)(VOID);
  VOID(EFIAPI *Bump)(VOID);
  EFI_EXCEPTION_TYPE(EFIAPI *LastInterruptType)(VOID);
  UINT64(EFIAPI *LastContextRip)(VOID);
} PROBE_SERVICE;
