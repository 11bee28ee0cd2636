# SPDX-License-Identifier: BSD-2-Clause-Patent
# The firmware sub-build: this same source tree, configured with the UEFI
# toolchain in ${CMAKE_BINARY_DIR}/firmware, builds the PE32+ images straight
# into ${CMAKE_BINARY_DIR}/images (debug twins in images/debug). It runs on
# every build of the host tree, so one configure and one build cover both.
#
# KIT_IMAGE_DIR holds the image directory; host targets that need the images
# (the real-firmware tests) depend on firmware_images.
include(ExternalProject)

set(KIT_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)

ExternalProject_Add(firmware
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/firmware-prefix
  BINARY_DIR ${CMAKE_BINARY_DIR}/firmware
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/UefiToolchain.cmake
    -DKIT_IMAGE_DIR=${KIT_IMAGE_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

add_custom_target(firmware_images)
add_dependencies(firmware_images firmware)
