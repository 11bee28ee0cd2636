// SPDX-License-Identifier: BSD-2-Clause-Patent
// TypicalUseBoot.efi: a boot application that runs the road of one typical
// use without a shell, for firmware on which the shell cannot run (Secure
// Boot refuses OVMF's built-in shell). Started by the boot manager as
// \EFI\BOOT\BOOTX64.EFI, it loads and starts, from the root of its own
// device: Quellan.efi, Vornak.efi, Borvik.efi three times and Vornak.efi
// again, each through the firmware's LoadImage (so the firmware's image
// verification decides), and prints the outcome of each step. Vornak gets
// the shell parameters protocol on its handle, as a shell would give it.
// A step that fails is reported and the road goes on. At the end the machine
// is shut down.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/ShellParameters.h>

// Helpers are static rather than in an anonymous namespace: the MSVC-style
// mangling names an anonymous namespace after a hash of the source's path,
// which would make the debug twin depend on where the tree is checked out.
static UINT16 NodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINT16)(Node->Length[0] | (Node->Length[1] << 8));
}

static VOID SetNode(EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  Node->Length[0] = (UINT8)(Length & 0xFF);
  Node->Length[1] = (UINT8)(Length >> 8);
}

// The bytes of Device before its end node; 0 if a node is malformed (shorter
// than its header), so that a broken path is never walked past its end.
static UINTN PathSizeWithoutEnd(CONST EFI_DEVICE_PATH_PROTOCOL *Device) {
  UINTN Size = 0;
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = Device;
  while (!(Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    UINT16 Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    Size += Length;
    Node = (CONST EFI_DEVICE_PATH_PROTOCOL *)((CONST UINT8 *)Node + Length);
  }
  return Size;
}

// Device's path followed by a file path node for FileName and an end node,
// in pool; nullptr if there is no pool for it. The caller frees it.
static EFI_DEVICE_PATH_PROTOCOL *FilePathOn(CONST EFI_DEVICE_PATH_PROTOCOL *Device, CONST CHAR16 *FileName) {
  UINTN DeviceSize = PathSizeWithoutEnd(Device);
  UINTN NameSize = (StrLen(FileName) + 1) * sizeof(CHAR16);
  UINTN FileNodeSize = sizeof(FILEPATH_DEVICE_PATH) + NameSize;
  UINT8 *Path = (UINT8 *)AllocatePool(DeviceSize + FileNodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (Path == nullptr) {
    return nullptr;
  }
  CopyMem(Path, Device, DeviceSize);
  SetNode((EFI_DEVICE_PATH_PROTOCOL *)(Path + DeviceSize), MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, FileNodeSize);
  CopyMem(Path + DeviceSize + sizeof(FILEPATH_DEVICE_PATH), FileName, NameSize);
  SetNode((EFI_DEVICE_PATH_PROTOCOL *)(Path + DeviceSize + FileNodeSize), END_DEVICE_PATH_TYPE,
          END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

struct Road {
  EFI_HANDLE Self;
  CONST EFI_DEVICE_PATH_PROTOCOL *Device;
};

// Loads Name (a file at the root of the device) and starts it. With
// Parameters, they are installed on the new image's handle for the run and
// taken off afterwards. Prints each firmware call's status.
static VOID RunImage(CONST Road &Context, CONST CHAR16 *Name, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  // The file at the root: a backslash, then Name and its terminator.
  CHAR16 FileName[32] = u"\\";
  UINTN NameLength = StrLen(Name);
  if (NameLength + 2 > sizeof(FileName) / sizeof(FileName[0])) {
    Print(u"%s: name too long\n", Name);
    return;
  }
  CopyMem(FileName + 1, Name, (NameLength + 1) * sizeof(CHAR16));
  EFI_DEVICE_PATH_PROTOCOL *Path = FilePathOn(Context.Device, FileName);
  if (Path == nullptr) {
    Print(u"%s: no pool for its device path\n", Name);
    return;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, Context.Self, Path, nullptr, 0, &Image);
  FreePool(Path);
  Print(u"%s: LoadImage %r\n", Name, Status);
  if (EFI_ERROR(Status)) {
    // A security violation leaves the image loaded but not startable, with
    // a handle that is ours to unload.
    if (Image != nullptr) {
      Print(u"%s: UnloadImage %r\n", Name, gBS->UnloadImage(Image));
    }
    return;
  }
  if (Parameters != nullptr) {
    Status = gBS->InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, Parameters);
    if (EFI_ERROR(Status)) {
      Print(u"%s: InstallProtocolInterface %r\n", Name, Status);
      Print(u"%s: UnloadImage %r\n", Name, gBS->UnloadImage(Image));
      return;
    }
  }
  Status = gBS->StartImage(Image, nullptr, nullptr);
  Print(u"%s: StartImage %r\n", Name, Status);
  if (Parameters != nullptr) {
    // The application has ended and the firmware has unloaded it; the
    // parameters still hold its handle until they are taken off.
    Status = gBS->UninstallProtocolInterface(Image, &gEfiShellParametersProtocolGuid, Parameters);
    if (EFI_ERROR(Status)) {
      Print(u"%s: UninstallProtocolInterface %r\n", Name, Status);
    }
  }
}

extern "C" EFI_STATUS EFIAPI TypicalUseBootMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  Print(u"TypicalUseBoot: Quellan, Vornak, Borvik three times, Vornak\n");
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Self);
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = gBS->HandleProtocol(Self->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&Device);
  }
  if (EFI_ERROR(Status)) {
    Print(u"TypicalUseBoot: cannot find the device it was loaded from: %r\n", Status);
  } else {
    Road Context = {ImageHandle, Device};
    CHAR16 VornakName[] = u"Vornak.efi";
    CHAR16 *VornakArgv[] = {VornakName, nullptr};
    EFI_SHELL_PARAMETERS_PROTOCOL VornakParameters = {VornakArgv, 1, nullptr, nullptr, nullptr};

    RunImage(Context, u"Quellan.efi", nullptr);
    RunImage(Context, u"Vornak.efi", &VornakParameters);
    for (int Run = 0; Run < 3; Run++) {
      RunImage(Context, u"Borvik.efi", nullptr);
    }
    RunImage(Context, u"Vornak.efi", &VornakParameters);
  }
  Print(u"TypicalUseBoot: shutting the machine down\n");
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
