# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware tests: boot OVMF under QEMU with EFI images on FS0:, run shell
# commands and compare the console transcript with an expected one. Each test
# is a kit_add_boot_test() (Rig/KitBootTest.cmake): the rig's command,
# uefi-kit-run, hands the boot to Rig/ovmf_run.py.
#
#   add_ovmf_test(NAME <name>
#                 [IMAGES <image>...]        names of images in KIT_IMAGE_DIR, without .efi
#                 [STEM <stem>]              <stem>.nsh: shell commands, one a line ('#' lines are
#                                            comments); <stem>.expected: the expected transcript
#                                            (placeholders: Rig/transcript.py). Default: <name>,
#                                            relative to the calling folder
#                 [BOOTS <stem>...]          instead of STEM: boots in sequence, each <stem>.nsh
#                                            and <stem>.expected
#                 [KERNEL <image>]           also start this image with -kernel, before the shell
#                 [DEVICES <device>...]      extra QEMU -device arguments
#                 [PROTECT]                  boot under the protection driver KIT_PROTECT_DRIVER
#                                            (default: this tree's test image Protect.efi)
#                 [TIMEOUT <seconds>])       hard limit for each boot, default the
#                                            rig's (Rig/limits.json)
#
# The test is called firmware.<folder>.<name>, <folder> being the name of the
# calling folder (Tests/Firmware/Quellan: firmware.Quellan.<name>), and
# labelled "firmware". Each run stages its own ESP folder and copy of the
# firmware variables, so tests run in parallel. The copy is taken from a store
# saved after one boot, made once per build directory (in <build>/ovmf-vars),
# which reaches the shell sooner than the firmware's empty template.
#
# With BOOTS, the boots run in sequence on one variable store and one FS0:, so
# what one boot writes (a boot option, a file) the next one finds. A device
# argument may name a file in KIT_IMAGE_DIR as romfile=@IMAGES@/<file>. No
# device gets a network backend.
#
# The raw serial log and the actual transcript stay in the build tree, in the
# calling folder's binary directory: <name>.serial.log and
# <name>.serial.log.transcript (<name>.boot<N>.serial.log... for a test of
# several boots).

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The runner itself, for the tests that start it without kit_add_boot_test()
# (SecureBoot/, Debug/).
set(OVMF_RUNNER ${CMAKE_SOURCE_DIR}/Rig/ovmf_run.py)
if(NOT DEFINED KIT_IMAGE_DIR)
  set(KIT_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
endif()
# The protection driver of a test with PROTECT (kit_add_boot_test()): the
# test image Protect.efi (Tests/Firmware/Images/Protect) unless the configure
# names another.
if(NOT DEFINED KIT_PROTECT_DRIVER)
  set(KIT_PROTECT_DRIVER ${KIT_IMAGE_DIR}/Protect.efi)
endif()
# The cached variable store of this build directory (see ovmf_run.py), the
# one kit_add_boot_test() gives every OVMF boot.
set(OVMF_VARS_CACHE ${CMAKE_BINARY_DIR}/ovmf-vars)
# The limit of the boot that makes that store, which one run may wait for and
# then make itself, and the default limit of each boot: the rig's own.
include(${CMAKE_CURRENT_LIST_DIR}/FirmwareTest.cmake)
rig_limit(OVMF_STORE_TIMEOUT ovmf store)
rig_limit(OVMF_BOOT_TIMEOUT ovmf boot)

function(add_ovmf_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "PROTECT" "NAME;STEM;KERNEL;TIMEOUT" "IMAGES;BOOTS;DEVICES")
  if(NOT ARG_NAME)
    message(FATAL_ERROR "add_ovmf_test needs NAME")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_ovmf_test(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_STEM AND ARG_BOOTS)
    message(FATAL_ERROR "add_ovmf_test(${ARG_NAME}): STEM or BOOTS, not both")
  endif()
  if(NOT ARG_BOOTS)
    set(ARG_BOOTS ${ARG_NAME})
    if(ARG_STEM)
      set(ARG_BOOTS ${ARG_STEM})
    endif()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${OVMF_BOOT_TIMEOUT})
  endif()
  firmware_test_name(test ${ARG_NAME})

  set(commands)
  set(expected)
  foreach(stem IN LISTS ARG_BOOTS)
    firmware_test_stem(boot ${stem} .nsh)
    list(APPEND commands ${boot_COMMANDS})
    list(APPEND expected ${boot_EXPECTED})
  endforeach()
  set(extras)
  if(ARG_KERNEL)
    list(APPEND extras KERNEL ${ARG_KERNEL})
  endif()
  if(ARG_DEVICES)
    list(APPEND extras DEVICES ${ARG_DEVICES})
  endif()
  if(ARG_PROTECT)
    list(APPEND extras PROTECT)
  endif()
  kit_add_boot_test(NAME ${test} FIRMWARE ovmf IMAGES ${ARG_IMAGES} COMMANDS ${commands} EXPECTED ${expected}
                    TIMEOUT ${ARG_TIMEOUT} LABELS firmware ${extras})
endfunction()
