// SPDX-License-Identifier: BSD-2-Clause-Patent
// Quellan, the print service driver: publishes Print9Protocol and counts the
// interrupts of vector 65 from 1984.
#include "Quellan.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {
PRINT9_PRIVATE_DATA *mPrint9Private = nullptr;
EFI_HANDLE mPrint9Handle = nullptr;
// ShowCounter's output buffer, reused by every call. Its initial text is
// never shown: each call overwrites the start with a complete line.
CHAR16 mPrint9CounterBuffer[33] = u"1 2 3 4 5 6 7 8 9 0 A B C E D F ";
}

// Takes back what the entry published before the step that failed with
// Failed, and returns the status the entry ends with: Failed once nothing is
// left, since the firmware unloads the image on an error and an interface left
// installed would point at code that is gone.
static EFI_STATUS Print9Withdraw(BOOLEAN Installed, EFI_STATUS Failed) {
  if (Installed) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(mPrint9Handle, &gPrint9ProtocolGuid,
                                                                 &mPrint9Private->Print9, (VOID *)nullptr);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      // The interface stays installed (e.g. another driver holds it open) and
      // callers can still reach it: its slots point into this image's code and
      // it lies in the record, so the record stays allocated. The firmware
      // unloads a driver image on any error status, so the entry returns
      // success to keep the image resident. Both failures are reported above.
      return EFI_SUCCESS;
    }
    mPrint9Handle = nullptr;
  }
  FreePool(mPrint9Private);
  mPrint9Private = nullptr;
  return Failed;
}

extern "C" {
EFI_STATUS EFIAPI Print9DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The driver reaches the firmware through gBS and gST.
  (VOID) ImageHandle;
  (VOID) SystemTable;
  EFI_STATUS Status;

  mPrint9Private = (PRINT9_PRIVATE_DATA *)AllocateZeroPool(sizeof(PRINT9_PRIVATE_DATA));
  if (mPrint9Private == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
    ASSERT_EFI_ERROR(Status);
    return Status;
  }

  // The record is complete before it is published; slots 4 and 9 stay null
  // from the zero fill.
  mPrint9Private->Signature = PRINT9_PRIVATE_DATA_SIGNATURE;
  mPrint9Private->Counter = PRINT9_COUNTER_INITIAL_VALUE;
  mPrint9Private->Print9.UnicodeBSPrint = UnicodeBSPrint;
  mPrint9Private->Print9.UnicodeSPrint = UnicodeSPrint;
  mPrint9Private->Print9.UnicodeBSPrintAsciiFormat = UnicodeBSPrintAsciiFormat;
  mPrint9Private->Print9.ShowCounter = Print9ShowCounter;
  mPrint9Private->Print9.AsciiBSPrint = AsciiBSPrint;
  mPrint9Private->Print9.AsciiSPrint = AsciiSPrint;
  mPrint9Private->Print9.AsciiBSPrintUnicodeFormat = AsciiBSPrintUnicodeFormat;
  mPrint9Private->Print9.AsciiSPrintUnicodeFormat = AsciiSPrintUnicodeFormat;

  Status = gBS->InstallMultipleProtocolInterfaces(&mPrint9Handle, &gPrint9ProtocolGuid, &mPrint9Private->Print9,
                                                  (VOID *)nullptr);
  ASSERT_EFI_ERROR(Status);
  // An interface that could not be installed does not stop the counting.
  BOOLEAN Installed = !EFI_ERROR(Status);

  EFI_CPU_ARCH_PROTOCOL *Cpu = nullptr;
  Status = gBS->LocateProtocol(&gEfiCpuArchProtocolGuid, nullptr, (VOID **)&Cpu);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Print9Withdraw(Installed, Status);
  }

  Status = Cpu->RegisterInterruptHandler(Cpu, PRINT9_INTERRUPT_VECTOR, Print9InterruptHandler);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Print9Withdraw(Installed, Status);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Print9ShowCounter(VOID) {
  // One 64-bit load: an interrupt after it changes only the next call's line.
  UINT64 Counter = *(volatile UINT64 *)&mPrint9Private->Counter;
  // The whole unsigned value and the line break always fit: at most 20 digits
  // and "\r\n" in 32 characters and the terminator.
  UnicodeSPrint(mPrint9CounterBuffer, sizeof(mPrint9CounterBuffer), u"%lu\r\n", Counter);
  if (gST->ConOut != nullptr) {
    gST->ConOut->OutputString(gST->ConOut, mPrint9CounterBuffer);
  }
  return EFI_SUCCESS;
}

VOID EFIAPI Print9InterruptHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext) {
  (VOID) InterruptType;
  (VOID) SystemContext;
  // One in-place read-modify-write of the 64-bit field; volatile keeps the
  // compiler from caching, splitting or dropping it.
  volatile UINT64 *Counter = &mPrint9Private->Counter;
  *Counter = *Counter + 1;
}
}
