# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware tests on a second UEFI: Debian's U-Boot for QEMU (package
# u-boot-qemu), booted under QEMU with EFI images on a virtio FAT drive. The
# rig (Rig/uboot_run.py) types U-Boot commands on its serial console and
# compares the transcript with an expected one, the same way as the OVMF tests.
# Each test is a kit_add_boot_test() (Rig/KitBootTest.cmake), run by the rig's
# command uefi-kit-run.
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
  firmware_test_name(test ${ARG_NAME})
  firmware_test_stem(boot ${ARG_STEM} .commands)

  kit_add_boot_test(NAME ${test} FIRMWARE uboot IMAGES ${ARG_IMAGES}
                    COMMANDS ${boot_COMMANDS} EXPECTED ${boot_EXPECTED}
                    TIMEOUT ${ARG_TIMEOUT} LABELS firmware uboot)
endfunction()
