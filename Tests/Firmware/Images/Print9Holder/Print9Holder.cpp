// SPDX-License-Identifier: BSD-2-Clause-Patent
// Print9Holder.efi: a resident driver that opens BY_DRIVER, from its own
// image handle, every Print9Protocol instance installed after it is loaded,
// in a protocol notify callback that runs as soon as the install is done. An
// instance held so cannot be uninstalled (OVMF's
// UninstallMultipleProtocolInterfaces answers Invalid Parameter): the holder
// has no driver binding through which the firmware could make it let go. The
// firmware test loads it between two loads of Quellan, so that the second
// Quellan's withdrawal fails. Test-only: never shipped.
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Print9.h>

static EFI_HANDLE mHolderImage = nullptr;
static VOID *mRegistration = nullptr;

static VOID Print9HolderSay(CONST CHAR16 *Line) {
  if (gST->ConOut != nullptr) {
    gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)Line);
  }
}

// The next Print9Protocol handle the registration has not returned yet, or
// nullptr.
static EFI_HANDLE Print9HolderNext(VOID) {
  EFI_HANDLE Handle = nullptr;
  UINTN Size = sizeof(Handle);
  if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, mRegistration, &Size, &Handle))) {
    return nullptr;
  }
  return Handle;
}

// Signalled after each install of Print9Protocol: opens every handle that is
// new since the last call.
static VOID EFIAPI Print9HolderHoldNew(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  for (EFI_HANDLE Handle = Print9HolderNext(); Handle != nullptr; Handle = Print9HolderNext()) {
    VOID *Interface = nullptr;
    EFI_STATUS Status =
        gBS->OpenProtocol(Handle, &gPrint9ProtocolGuid, &Interface, mHolderImage, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
    Print9HolderSay(EFI_ERROR(Status) ? u"Print9Holder: cannot open the new Print9Protocol instance\r\n"
                                      : u"Print9Holder: holds the new Print9Protocol instance BY_DRIVER\r\n");
  }
}

extern "C" EFI_STATUS EFIAPI Print9HolderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) SystemTable;
  mHolderImage = ImageHandle;
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Print9HolderHoldNew, nullptr, &Event);
  if (EFI_ERROR(Status)) {
    Print9HolderSay(u"Print9Holder: cannot create its event\r\n");
    return Status;
  }
  Status = gBS->RegisterProtocolNotify(&gPrint9ProtocolGuid, Event, &mRegistration);
  if (EFI_ERROR(Status)) {
    // The image is unloaded on the error: no event may call into it.
    gBS->CloseEvent(Event);
    Print9HolderSay(u"Print9Holder: cannot register for Print9Protocol\r\n");
    return Status;
  }
  // OVMF's first lookups through a new registration also return the
  // instances installed before it: pass over them, so that only instances
  // installed from now on are held.
  while (Print9HolderNext() != nullptr) {
  }
  Print9HolderSay(u"Print9Holder: waits for new Print9Protocol instances\r\n");
  return EFI_SUCCESS;
}
