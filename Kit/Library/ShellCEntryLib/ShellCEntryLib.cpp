// SPDX-License-Identifier: BSD-2-Clause-Patent
// The entry of a shell application: find the arguments the shell put on the
// image handle and run ShellAppMain with them.
#include <Library/ShellCEntryLib.h>
#include <Protocol/ShellInterface.h>
#include <Protocol/ShellParameters.h>

extern "C" EFI_STATUS EFIAPI ShellCEntryLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;

  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  EFI_STATUS Status = BootServices->OpenProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters,
                                                 ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    return (EFI_STATUS)ShellAppMain(Parameters->Argc, Parameters->Argv);
  }

  // An older shell hands the arguments over in its own interface.
  EFI_SHELL_INTERFACE *Interface = nullptr;
  Status = BootServices->OpenProtocol(ImageHandle, &gEfiShellInterfaceGuid, (VOID **)&Interface, ImageHandle, nullptr,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    return (EFI_STATUS)ShellAppMain(Interface->Argc, Interface->Argv);
  }

  // Not started by a shell: there are no arguments to run with.
  return (EFI_STATUS)-1;
}
