// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PI CPU architectural protocol: interrupt handler registration among
// the firmware's processor services.
#pragma once
#include <Base.h>

#define EFI_CPU_ARCH_PROTOCOL_GUID                   \
  {                                                  \
    0x26BACCB1, 0x6F42, 0x11D4, {                    \
      0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81 \
    }                                                \
  }
// The sixteen bytes the GUID occupies in memory.
static_assert(KitGuidHasBytes(EFI_GUID EFI_CPU_ARCH_PROTOCOL_GUID,
                              EFI_GUID_BYTES{0xB1, 0xCC, 0xBA, 0x26, 0x42, 0x6F, 0xD4, 0x11, 0xBC, 0xE7, 0x00, 0x80,
                                             0xC7, 0x3C, 0x88, 0x81}));

typedef INTN EFI_EXCEPTION_TYPE;

// The processor state the firmware saves when it dispatches an interrupt.
typedef struct {
  UINT8 Buffer[512];
} EFI_FX_SAVE_STATE_X64;

typedef struct {
  UINT64 ExceptionData;
  EFI_FX_SAVE_STATE_X64 FxSaveState;
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
} EFI_SYSTEM_CONTEXT_X64;

typedef union {
  VOID *SystemContextEbc;
  VOID *SystemContextIa32;
  EFI_SYSTEM_CONTEXT_X64 *SystemContextX64;
  VOID *SystemContextIpf;
  VOID *SystemContextArm;
  VOID *SystemContextAArch64;
} EFI_SYSTEM_CONTEXT;
static_assert(sizeof(EFI_SYSTEM_CONTEXT) == 8);

typedef VOID(EFIAPI *EFI_CPU_INTERRUPT_HANDLER)(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext);

struct EFI_CPU_ARCH_PROTOCOL;

typedef enum {
  EfiCpuFlushTypeWriteBackInvalidate,
  EfiCpuFlushTypeWriteBack,
  EfiCpuFlushTypeInvalidate
} EFI_CPU_FLUSH_TYPE;
typedef enum { EfiCpuInit } EFI_CPU_INIT_TYPE;

typedef EFI_STATUS(EFIAPI *EFI_CPU_FLUSH_DATA_CACHE)(EFI_CPU_ARCH_PROTOCOL *This, UINT64 Start, UINT64 Length,
                                                     EFI_CPU_FLUSH_TYPE FlushType);
typedef EFI_STATUS(EFIAPI *EFI_CPU_ENABLE_INTERRUPT)(EFI_CPU_ARCH_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_CPU_DISABLE_INTERRUPT)(EFI_CPU_ARCH_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_CPU_GET_INTERRUPT_STATE)(EFI_CPU_ARCH_PROTOCOL *This, BOOLEAN *State);
typedef EFI_STATUS(EFIAPI *EFI_CPU_INIT)(EFI_CPU_ARCH_PROTOCOL *This, EFI_CPU_INIT_TYPE InitType);
// A null InterruptHandler unregisters the vector's handler.
typedef EFI_STATUS(EFIAPI *EFI_CPU_REGISTER_INTERRUPT_HANDLER)(EFI_CPU_ARCH_PROTOCOL *This,
                                                               EFI_EXCEPTION_TYPE InterruptType,
                                                               EFI_CPU_INTERRUPT_HANDLER InterruptHandler);
typedef EFI_STATUS(EFIAPI *EFI_CPU_GET_TIMER_VALUE)(EFI_CPU_ARCH_PROTOCOL *This, UINT32 TimerIndex, UINT64 *TimerValue,
                                                    UINT64 *TimerPeriod);
typedef EFI_STATUS(EFIAPI *EFI_CPU_SET_MEMORY_ATTRIBUTES)(EFI_CPU_ARCH_PROTOCOL *This, UINT64 BaseAddress,
                                                          UINT64 Length, UINT64 Attributes);

struct EFI_CPU_ARCH_PROTOCOL {
  EFI_CPU_FLUSH_DATA_CACHE FlushDataCache;
  EFI_CPU_ENABLE_INTERRUPT EnableInterrupt;
  EFI_CPU_DISABLE_INTERRUPT DisableInterrupt;
  EFI_CPU_GET_INTERRUPT_STATE GetInterruptState;
  EFI_CPU_INIT Init;
  EFI_CPU_REGISTER_INTERRUPT_HANDLER RegisterInterruptHandler;
  EFI_CPU_GET_TIMER_VALUE GetTimerValue;
  EFI_CPU_SET_MEMORY_ATTRIBUTES SetMemoryAttributes;
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 72);
static_assert(__builtin_offsetof(EFI_CPU_ARCH_PROTOCOL, RegisterInterruptHandler) == 0x28);
static_assert(__builtin_offsetof(EFI_CPU_ARCH_PROTOCOL, NumberOfTimers) == 0x40);

extern "C" EFI_GUID gEfiCpuArchProtocolGuid;
