# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware tests on a second UEFI: Debian's U-Boot for QEMU (package
# u-boot-qemu), booted under QEMU with EFI images on a virtio FAT drive. The
# rig (Rig/uboot_run.py) types U-Boot commands on its serial console and
# compares the transcript with an expected one, the same way as the OVMF tests.
#
#   add_uboot_test(NAME <name>
#                  IMAGES <image>...          names of images in KIT_IMAGE_DIR, without .efi
#                  [STEM <stem>]              <stem>.commands: U-Boot commands, one a line ('#'
#                                             lines are comments); <stem>.expected: the expected
#                                             transcript (placeholders: Rig/transcript.py).
#                                             Default: <name>, relative to the calling folder
#                  [TIMEOUT <seconds>])       hard limit for the boot, default the
#                                             rig's (Rig/limits.json)
#
# The test is called firmware.<folder>.<name> (<folder>: the name of the
# calling folder) and labelled "firmware" and "uboot". A boot that goes as
# expected ends as soon as its transcript is complete (the prompt back after
# the last command, or the expected last line and then a quiet console), in a
# second or two; only a failure waits for the limit.
#
# The raw serial log and the actual transcript stay in the build tree, in the
# calling folder's binary directory: <name>.serial.log and
# <name>.serial.log.transcript.

set(UBOOT_RUNNER ${CMAKE_SOURCE_DIR}/Rig/uboot_run.py)
include(${CMAKE_CURRENT_LIST_DIR}/FirmwareTest.cmake)
rig_limit(UBOOT_BOOT_TIMEOUT uboot boot)

function(add_uboot_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;STEM;TIMEOUT" "IMAGES")
  if(NOT ARG_NAME)
    message(FATAL_ERROR "add_uboot_test needs NAME")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_uboot_test(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_STEM)
    set(ARG_STEM ${ARG_NAME})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${UBOOT_BOOT_TIMEOUT})
  endif()
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME suite)
  set(test firmware.${suite}.${ARG_NAME})
  firmware_test_stem(boot ${ARG_STEM} .commands)

  add_runner_test(${test} ${UBOOT_RUNNER} uboot ${ARG_TIMEOUT} ${boot_COMMANDS} ${boot_EXPECTED}
                  IMAGES ${ARG_IMAGES})
endfunction()
