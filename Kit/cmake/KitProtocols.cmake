# SPDX-License-Identifier: BSD-2-Clause-Patent
# The kit's own GUIDs, which a module names in efi_module's PROTOCOLS: their
# headers are the kit's (Kit/Include). Read by the kit's tree and by the
# installed package.
include_guard(GLOBAL)
efi_protocol(gEfiCpuArchProtocolGuid HEADER Protocol/Cpu.h VALUE EFI_CPU_ARCH_PROTOCOL_GUID)
efi_protocol(gEfiDevicePathProtocolGuid HEADER Protocol/DevicePath.h VALUE EFI_DEVICE_PATH_PROTOCOL_GUID)
efi_protocol(gEfiLoadedImageProtocolGuid HEADER Protocol/LoadedImage.h VALUE EFI_LOADED_IMAGE_PROTOCOL_GUID)
efi_protocol(gEfiShellParametersProtocolGuid HEADER Protocol/ShellParameters.h
             VALUE EFI_SHELL_PARAMETERS_PROTOCOL_GUID)
efi_protocol(gEfiShellInterfaceGuid HEADER Protocol/ShellInterface.h VALUE SHELL_INTERFACE_PROTOCOL_GUID)
