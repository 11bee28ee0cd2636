# SPDX-License-Identifier: BSD-2-Clause-Patent
# The firmware sub-builds of a host tree. Each is a CMake project configured
# with the UEFI toolchain in ${CMAKE_BINARY_DIR}/<name> that builds PE32+
# images straight into ${CMAKE_BINARY_DIR}/images (debug twins in
# images/debug). They run on every build of the host tree, so one configure
# and one build cover the host code and every image.
#
#   kit_firmware_build(<name> SOURCE_DIR <dir> [DEPENDS <sub-build>...]
#                      [CMAKE_ARGS <arg>...])
#     One sub-build of the project in SOURCE_DIR, given the toolchain,
#     KIT_IMAGE_DIR and CMAKE_ARGS, built after the DEPENDS sub-builds.
#     firmware_images depends on it; its image checks are the ones its
#     efi_module() calls list in <name>/KitImageTests.cmake.
#
# This file adds the sub-build "firmware" of this same source tree, which
# builds the shipped images; the test tree adds its own for the test-only
# images. KIT_IMAGE_DIR holds the image directory; host targets that need the
# images (the real-firmware tests, scripts/demo) depend on firmware_images.
include(ExternalProject)

set(KIT_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
add_custom_target(firmware_images)

function(kit_firmware_build name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SOURCE_DIR" "DEPENDS;CMAKE_ARGS")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_SOURCE_DIR)
    message(FATAL_ERROR "kit_firmware_build(${name}) needs SOURCE_DIR <dir> [DEPENDS <sub-build>...] [CMAKE_ARGS <arg>...]")
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${ARG_SOURCE_DIR}
    PREFIX ${CMAKE_BINARY_DIR}/${name}-prefix
    BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/UefiToolchain.cmake
      -DKIT_IMAGE_DIR=${KIT_IMAGE_DIR}
      ${ARG_CMAKE_ARGS}
    DEPENDS ${ARG_DEPENDS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
  add_dependencies(firmware_images ${name})
  set_property(GLOBAL APPEND PROPERTY KIT_FIRMWARE_BUILDS ${name})
endfunction()

kit_firmware_build(firmware SOURCE_DIR ${CMAKE_SOURCE_DIR})
