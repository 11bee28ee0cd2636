# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware tests: boot OVMF under QEMU with EFI images on FS0:, run shell
# commands and compare the console transcript with an expected one (the rig,
# Rig/ovmf_run.py).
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

set(OVMF_RUNNER ${CMAKE_SOURCE_DIR}/Rig/ovmf_run.py)
if(NOT DEFINED KIT_IMAGE_DIR)
  set(KIT_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
endif()
# The cached variable store of this build directory (see ovmf_run.py).
set(OVMF_VARS_CACHE ${CMAKE_BINARY_DIR}/ovmf-vars)
# The limit of the boot that makes that store, which one run may wait for and
# then make itself, and the default limit of each boot: the rig's own.
include(${CMAKE_CURRENT_LIST_DIR}/FirmwareTest.cmake)
rig_limit(OVMF_STORE_TIMEOUT ovmf store)
rig_limit(OVMF_BOOT_TIMEOUT ovmf boot)

function(add_ovmf_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;STEM;KERNEL;TIMEOUT" "IMAGES;BOOTS;DEVICES")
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
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME suite)
  set(test firmware.${suite}.${ARG_NAME})

  set(command ${Python3_EXECUTABLE} ${OVMF_RUNNER} --name ${test} --timeout ${ARG_TIMEOUT}
      --log ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.serial.log --vars-cache ${OVMF_VARS_CACHE})
  list(LENGTH ARG_BOOTS boots)
  if(boots EQUAL 1)
    firmware_test_stem(boot ${ARG_BOOTS} .nsh)
    list(APPEND command --commands ${boot_COMMANDS} --expected ${boot_EXPECTED})
  else()
    foreach(stem IN LISTS ARG_BOOTS)
      firmware_test_stem(boot ${stem} .nsh)
      list(APPEND command --boot ${boot_COMMANDS} ${boot_EXPECTED})
    endforeach()
  endif()
  set(required)
  foreach(device IN LISTS ARG_DEVICES)
    string(REPLACE "@IMAGES@" ${KIT_IMAGE_DIR} device "${device}")
    list(APPEND command --device "${device}")
    if(device MATCHES "romfile=([^,]+)")
      list(APPEND required ${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(image IN LISTS ARG_IMAGES)
    list(APPEND command --image ${KIT_IMAGE_DIR}/${image}.efi)
    list(APPEND required ${KIT_IMAGE_DIR}/${image}.efi)
  endforeach()
  if(ARG_KERNEL)
    list(APPEND command --kernel ${KIT_IMAGE_DIR}/${ARG_KERNEL}.efi)
    list(APPEND required ${KIT_IMAGE_DIR}/${ARG_KERNEL}.efi)
  endif()

  add_test(NAME ${test} COMMAND ${command})
  # ctest's limit lies past the runner's own (each boot's, and at worst a wait
  # for the cached store and a boot to make it), so the runner always gets to
  # kill QEMU and print its diff first.
  math(EXPR ctest_timeout "${boots} * ${ARG_TIMEOUT} + 2 * ${OVMF_STORE_TIMEOUT} + 60")
  set_tests_properties(${test} PROPERTIES
    LABELS firmware
    TIMEOUT ${ctest_timeout}
    REQUIRED_FILES "${required}")
endfunction()
