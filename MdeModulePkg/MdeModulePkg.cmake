# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver package's declaration: its include folder, as the target
# MdeModulePkg that a module lists in efi_module's PACKAGES, and the GUIDs of
# the interfaces its drivers publish, which a module lists in PROTOCOLS. Any
# project with the kit's build functions includes it to use the package
# (MdeModulePkg/CMakeLists.txt, the tests' image build).
include_guard(GLOBAL)
efi_package(MdeModulePkg INCLUDES ${CMAKE_CURRENT_LIST_DIR}/Include)
efi_protocol(gPrint9ProtocolGuid PACKAGE MdeModulePkg HEADER Protocol/Print9.h VALUE PRINT9_PROTOCOL_GUID)
