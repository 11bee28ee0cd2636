// SPDX-License-Identifier: BSD-2-Clause-Patent
// Protect.efi: a resident driver that makes the firmware enforce what every
// image of ours promises by NX_COMPAT: code read-only, data, pool and stack
// not executable, page 0 not present. Loaded first in a shell session, it
// maps each image started after it by the image's own sections before it
// runs, and reports the first access that breaks the promise (the address,
// the kind of access, the image it lies in and the image that made it) on
// the serial console, then powers off. Test-only: never shipped.
#include "AccessPolicy.h"
#include "FaultHandler.h"
#include "ImageServices.h"
#include "PageTables.h"
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

static constexpr EFI_EXCEPTION_TYPE DEBUG_VECTOR = 1;
static constexpr EFI_EXCEPTION_TYPE PAGE_FAULT_VECTOR = 14;

static EFI_STATUS Refuse(CONST CHAR8 *Problem, EFI_STATUS Status) {
  Print(u"Protect: not loaded: %a\r\n", Problem);
  return Status;
}

extern "C" EFI_STATUS EFIAPI ProtectEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  CONST CHAR8 *Problem = PageTablesCheckPaging();
  if (Problem != nullptr) {
    return Refuse(Problem, EFI_UNSUPPORTED);
  }
  EFI_CPU_ARCH_PROTOCOL *Cpu = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiCpuArchProtocolGuid, nullptr, (VOID **)&Cpu))) {
    return Refuse("no CPU architectural protocol to register a page-fault handler with", EFI_UNSUPPORTED);
  }
  // The handlers are the only ones: a handler registered already would be
  // someone else's, which cannot be chained (the protocol does not return
  // it), so the driver refuses to load rather than take its place. They are
  // registered before the first change of the page tables, so that the
  // firmware's own accesses get through from the start.
  FaultHandlerPrepare(0, 0, SystemTable->RuntimeServices->ResetSystem);
  EFI_STATUS Status = Cpu->RegisterInterruptHandler(Cpu, PAGE_FAULT_VECTOR, FaultHandlerOnPageFault);
  if (Status == EFI_ALREADY_STARTED) {
    return Refuse("a page-fault handler is registered already", Status);
  }
  if (EFI_ERROR(Status)) {
    return Refuse("the page-fault handler cannot be registered", Status);
  }
  Status = Cpu->RegisterInterruptHandler(Cpu, DEBUG_VECTOR, FaultHandlerOnDebug);
  if (EFI_ERROR(Status)) {
    Cpu->RegisterInterruptHandler(Cpu, PAGE_FAULT_VECTOR, nullptr);
    return Refuse("the debug-exception handler cannot be registered", Status);
  }
  Status = AccessPolicyStart(ImageHandle, &Problem);
  // The stack is the memory-map entry that holds this function's frame: the
  // fault report names it.
  UINT64 StackStart = 0, StackEnd = 0;
  UINT32 StackType = 0;
  AccessPolicyRegionOf((UINT64)(UINTN)&Problem, &StackStart, &StackEnd, &StackType);
  FaultHandlerPrepare(StackStart, StackEnd, SystemTable->RuntimeServices->ResetSystem);
  if (EFI_ERROR(Status)) {
    // Part of memory may be protected already, and only the handlers let
    // the firmware through: the driver stays, with its handlers and without
    // protecting any image, rather than unload under them.
    Print(u"Protect: no image is protected: %a\r\n", Problem);
    return EFI_SUCCESS;
  }
  ImageServicesHook(ImageHandle, Cpu);
  Print(u"Protect: code read-only, data not executable, page 0 not present for each image started\r\n");
  return EFI_SUCCESS;
}
