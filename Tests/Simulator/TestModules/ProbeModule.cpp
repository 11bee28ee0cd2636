// SPDX-License-Identifier: BSD-2-Clause-Patent
// The probe module's entry and its services; see ProbeModule.h.
#include "ProbeModule.h"

namespace {
// Lets a test steer a real module through data: the entry opens the request on its own image
// handle, carries out the steps asked for and writes the answers into the same structure. The
// service table and the interrupt handler share the counter and the last-interrupt globals, so the
// table shows a test what the handler saw.
EFI_GUID mRequestGuid = PROBE_REQUEST_GUID;
EFI_GUID mServiceGuid = PROBE_SERVICE_GUID;
EFI_GUID mCpuGuid = EFI_CPU_ARCH_PROTOCOL_GUID;

// Volatile because the handler changes it between two statements of the entry.
volatile UINT64 mCounter;
// No vector is negative, so -1 means that no interrupt has come yet.
EFI_EXCEPTION_TYPE mLastType = -1;
UINT64 mLastRip;

UINT64 EFIAPI ReadCounter(VOID) {
  return mCounter;
}
VOID EFIAPI Bump(VOID) {
  mCounter = mCounter + 1;
}
EFI_EXCEPTION_TYPE EFIAPI LastInterruptType(VOID) {
  return mLastType;
}
UINT64 EFIAPI LastContextRip(VOID) {
  return mLastRip;
}

PROBE_SERVICE mService = {ReadCounter, Bump, LastInterruptType, LastContextRip};

VOID EFIAPI ProbeInterruptHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext) {
  mCounter = mCounter + 1;
  mLastType = InterruptType;
  mLastRip = SystemContext.SystemContextX64 == nullptr ? 0 : SystemContext.SystemContextX64->Rip;
}
} // namespace

// Only a missing request ends the entry early. Failures of later steps go into the request, and
// the entry returns ReturnStatus whatever they were.
extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                                      EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  PROBE_REQUEST *Request = nullptr;
  EFI_STATUS Status = BootServices->OpenProtocol(ImageHandle, &mRequestGuid, reinterpret_cast<VOID **>(&Request),
                                                 ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Request->ImageHandle = ImageHandle;
  Request->SystemTable = SystemTable;
  if (Request->AllocateSize != 0) {
    Request->AllocateStatus =
        BootServices->AllocatePool(EfiBootServicesData, Request->AllocateSize, &Request->Allocated);
  }
  if (Request->Message != nullptr && SystemTable->ConOut != nullptr) {
    SystemTable->ConOut->OutputString(SystemTable->ConOut, const_cast<CHAR16 *>(Request->Message));
  }
  if (Request->InstallService) {
    PROBE_SERVICE *Service = &mService;
    if (Request->ServiceInPool) {
      // Behind a header, as a driver's table embedded in its private record.
      UINT8 *Block = nullptr;
      // The table starts 8 bytes into the block, so the installed interface differs from the
      // address the pool returned.
      BootServices->AllocatePool(EfiBootServicesData, 8 + sizeof(PROBE_SERVICE), reinterpret_cast<VOID **>(&Block));
      Service = reinterpret_cast<PROBE_SERVICE *>(Block + 8);
      *Service = mService;
    }
    // A new handle is created only if the test left ServiceHandle null.
    Request->InstallStatus =
        BootServices->InstallMultipleProtocolInterfaces(&Request->ServiceHandle, &mServiceGuid, Service, nullptr);
  }
  if (Request->Vector >= 0) {
    EFI_CPU_ARCH_PROTOCOL *Cpu = nullptr;
    Status = BootServices->LocateProtocol(&mCpuGuid, nullptr, reinterpret_cast<VOID **>(&Cpu));
    Request->RegisterStatus =
        EFI_ERROR(Status) ? Status : Cpu->RegisterInterruptHandler(Cpu, Request->Vector, ProbeInterruptHandler);
  }
  if (Request->RaiseInt41) {
    // 0x41 is 65, so the probe's own handler runs only if it was registered for Vector 65.
    __asm__ volatile("int $0x41" ::: "memory");
    Request->CounterAfterInt41 = mCounter;
  }
  return Request->ReturnStatus;
}
