# SPDX-License-Identifier: BSD-2-Clause-Patent
# The development package UefiModuleKit: what another project needs to build
# modules with the kit, test them on the simulator and boot them with the rig,
# found with find_package(UefiModuleKit 1.0 CONFIG REQUIRED). Included by the
# kit's top tree once the kit's libraries and the simulator are defined.
#
# Installed as the component Development, which a plain install leaves out
# (cmake --install <build> --component Development --prefix <prefix>):
#
#   include/uefi-module-kit/                  the kit's headers, LibC/ (the C
#                                             library's own), Simulator/
#   lib/uefi-module-kit/x86_64-uefi/          the kit's libraries for images
#   lib/uefi-module-kit/host/                 the same for host modules, and
#                                             the simulator library
#   lib/cmake/UefiModuleKit/                  UefiModuleKitConfig.cmake, its
#                                             version file, the targets, the
#                                             kit's CMake files and toolchain
#   share/uefi-module-kit/python/             the rig (Rig/) and the kit's
#                                             tools (Tools/: the PE reader, the
#                                             image checks, the ROM packer),
#                                             Python packages
#   share/uefi-module-kit/MdeModulePkg/       the driver package of Print9
#   share/uefi-module-kit/Protect.efi         the protection driver of --protect
#   bin/uefi-kit-run                          the rig's command
#
# The host tree installs its own part and runs the install of its firmware
# sub-build "firmware", which installs the firmware libraries and their
# targets. The build tree is a package too: <build>/UefiModuleKit holds a
# UefiModuleKitConfig.cmake that names the sources and the build's libraries,
# for the projects that build against this tree (the test-only images).
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(_kit_package_dir lib/cmake/UefiModuleKit)
set(_kit_share_dir share/uefi-module-kit)
set(_kit_cmake_sources ${CMAKE_CURRENT_LIST_DIR})
cmake_path(GET _kit_cmake_sources PARENT_PATH _kit_sources)
set(_kit_rig_sources ${CMAKE_SOURCE_DIR}/Rig)
set(_kit_install_options COMPONENT Development EXCLUDE_FROM_ALL)

# Each tree exports its libraries' targets from the build tree, for the
# build-tree package, and installs them.
if(KIT_FIRMWARE)
  set(_kit_flavour Firmware)
else()
  set(_kit_flavour Host)
endif()
export(EXPORT UefiModuleKit${_kit_flavour}Targets NAMESPACE UefiModuleKit::
       FILE ${CMAKE_BINARY_DIR}/UefiModuleKit${_kit_flavour}Targets.cmake)
install(EXPORT UefiModuleKit${_kit_flavour}Targets NAMESPACE UefiModuleKit::
        DESTINATION ${_kit_package_dir} ${_kit_install_options})
# The version file: SameMajorVersion, and a request for another major
# version stops the configure with a sentence rather than CMake's "could not
# find a configuration file" for a package that is there.
set(_kit_version_file ${CMAKE_BINARY_DIR}/UefiModuleKit/UefiModuleKitConfigVersion.cmake)
write_basic_package_version_file(${_kit_version_file}.in VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
file(READ ${_kit_version_file}.in _kit_version_check)
file(WRITE ${_kit_version_file} "# A request for another major version is refused by name.
if(PACKAGE_FIND_VERSION AND NOT PACKAGE_FIND_VERSION_RANGE
   AND NOT PACKAGE_FIND_VERSION_MAJOR STREQUAL \"${PROJECT_VERSION_MAJOR}\")
  message(FATAL_ERROR \"UefiModuleKit: this project asks for version \${PACKAGE_FIND_VERSION}, and the \"
                      \"package at \${CMAKE_CURRENT_LIST_DIR} is ${PROJECT_VERSION}, of another major \"
                      \"version: install UefiModuleKit \${PACKAGE_FIND_VERSION_MAJOR}.x, or ask for \"
                      \"${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR} in find_package().\")
endif()

${_kit_version_check}")

# The build tree's Config: the sources and this build's libraries, for the
# projects that build against this tree.
set(KIT_CONFIG_PREFIX_CODE "")
set(KIT_CONFIG_CMAKE_DIR ${_kit_cmake_sources})
if(KIT_FIRMWARE)
  # A firmware tree of its own (the preset "images") has no host libraries.
  set(KIT_CONFIG_FIRMWARE_TARGETS ${CMAKE_BINARY_DIR}/UefiModuleKitFirmwareTargets.cmake)
  set(KIT_CONFIG_HOST_TARGETS ${CMAKE_BINARY_DIR}/UefiModuleKitHostTargets.cmake)
else()
  set(KIT_CONFIG_FIRMWARE_TARGETS ${CMAKE_BINARY_DIR}/firmware/UefiModuleKitFirmwareTargets.cmake)
  set(KIT_CONFIG_HOST_TARGETS ${CMAKE_BINARY_DIR}/UefiModuleKitHostTargets.cmake)
endif()
set(KIT_CONFIG_INCLUDE_DIR ${_kit_sources}/Include)
set(KIT_CONFIG_TOOLS_DIR ${_kit_sources}/Tools)
set(KIT_CONFIG_RIG_COMMAND ${_kit_rig_sources}/uefi-kit-run)
set(KIT_CONFIG_RIG_LIMITS ${_kit_rig_sources}/limits.json)
set(KIT_CONFIG_PROTECT_DRIVER ${CMAKE_BINARY_DIR}/images/Protect.efi)
set(KIT_CONFIG_BOOT_TEST ${_kit_rig_sources}/KitBootTest.cmake)
set(KIT_CONFIG_MDEMODULEPKG ${CMAKE_SOURCE_DIR}/MdeModulePkg/MdeModulePkg.cmake)
configure_file(${_kit_cmake_sources}/UefiModuleKitConfig.cmake.in ${CMAKE_BINARY_DIR}/UefiModuleKit/UefiModuleKitConfig.cmake
               @ONLY)

# The rest is the host tree's: it installs the package's files.
if(KIT_FIRMWARE)
  return()
endif()
install(FILES ${_kit_version_file} DESTINATION ${_kit_package_dir} ${_kit_install_options})

# The firmware libraries come from the firmware sub-build's own install.
install(SCRIPT ${CMAKE_BINARY_DIR}/firmware/cmake_install.cmake ${_kit_install_options})

install(FILES
          ${_kit_cmake_sources}/Kit.cmake ${_kit_cmake_sources}/CompileOptions.cmake
          ${_kit_cmake_sources}/UefiToolchain.cmake ${_kit_cmake_sources}/CheckModuleExports.cmake
          ${_kit_cmake_sources}/HostModule.map
          ${_kit_cmake_sources}/OptionRom.cmake ${_kit_cmake_sources}/FirmwareBuild.cmake
          ${_kit_cmake_sources}/KitProtocols.cmake ${_kit_rig_sources}/KitBootTest.cmake
        DESTINATION ${_kit_package_dir} ${_kit_install_options})
install(DIRECTORY ${_kit_sources}/Tools/ DESTINATION ${_kit_share_dir}/python/Tools ${_kit_install_options}
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(DIRECTORY ${_kit_rig_sources}/ DESTINATION ${_kit_share_dir}/python/Rig ${_kit_install_options}
        FILES_MATCHING PATTERN "*.py" PATTERN "limits.json"
        PATTERN "__pycache__" EXCLUDE PATTERN "Simulator" EXCLUDE PATTERN "Debug" EXCLUDE)
install(PROGRAMS ${_kit_rig_sources}/uefi-kit-run DESTINATION bin ${_kit_install_options})
# The protection driver that uefi-kit-run --protect and kit_add_boot_test()'s
# PROTECT load by default: the test images' Protect.efi, as this build made it.
install(FILES ${CMAKE_BINARY_DIR}/images/Protect.efi DESTINATION ${_kit_share_dir} ${_kit_install_options})
install(FILES ${CMAKE_SOURCE_DIR}/MdeModulePkg/MdeModulePkg.cmake
        DESTINATION ${_kit_share_dir}/MdeModulePkg ${_kit_install_options})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/MdeModulePkg/Include DESTINATION ${_kit_share_dir}/MdeModulePkg
        ${_kit_install_options})

# The installed Config: its paths from its own place, so that the prefix can
# move (a Debian package, an unpacked one).
set(KIT_CONFIG_PREFIX_CODE [[get_filename_component(_kit_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)]])
set(KIT_CONFIG_CMAKE_DIR [[${_kit_prefix}/lib/cmake/UefiModuleKit]])
set(KIT_CONFIG_FIRMWARE_TARGETS [[${_kit_prefix}/lib/cmake/UefiModuleKit/UefiModuleKitFirmwareTargets.cmake]])
set(KIT_CONFIG_HOST_TARGETS [[${_kit_prefix}/lib/cmake/UefiModuleKit/UefiModuleKitHostTargets.cmake]])
set(KIT_CONFIG_INCLUDE_DIR [[${_kit_prefix}/include/uefi-module-kit]])
set(KIT_CONFIG_TOOLS_DIR [[${_kit_prefix}/share/uefi-module-kit/python/Tools]])
set(KIT_CONFIG_RIG_COMMAND [[${_kit_prefix}/bin/uefi-kit-run]])
set(KIT_CONFIG_RIG_LIMITS [[${_kit_prefix}/share/uefi-module-kit/python/Rig/limits.json]])
set(KIT_CONFIG_PROTECT_DRIVER [[${_kit_prefix}/share/uefi-module-kit/Protect.efi]])
set(KIT_CONFIG_BOOT_TEST [[${_kit_prefix}/lib/cmake/UefiModuleKit/KitBootTest.cmake]])
set(KIT_CONFIG_MDEMODULEPKG [[${_kit_prefix}/share/uefi-module-kit/MdeModulePkg/MdeModulePkg.cmake]])
configure_file(${_kit_cmake_sources}/UefiModuleKitConfig.cmake.in ${CMAKE_BINARY_DIR}/UefiModuleKit/install/UefiModuleKitConfig.cmake
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/UefiModuleKit/install/UefiModuleKitConfig.cmake
        DESTINATION ${_kit_package_dir} ${_kit_install_options})

