# SPDX-License-Identifier: BSD-2-Clause-Patent
# What the OVMF, U-Boot and Bochs firmware tests share (OvmfTest.cmake,
# UBootTest.cmake, BochsTest.cmake). Each of their tests is one
# kit_add_boot_test() (Rig/KitBootTest.cmake), the function a user of the kit
# declares a boot with too: the rig's command, uefi-kit-run, runs it.
#
#   rig_limit(<variable> <rig> <name>)
# Sets <variable> to the rig's time limit <name> of <rig> ("ovmf", "uboot",
# "bochs"), seconds, from Rig/limits.json (kit_rig_limit()): the one source
# of the limits, which the runners read too (Rig/limits.py). The build
# configures again when it changes.
#
#   firmware_test_stem(<prefix> <stem> <commands suffix>)
# The commands (<stem><commands suffix>) and expected transcript
# (<stem>.expected) of a test, checked to exist, in the variables
# <prefix>_COMMANDS and <prefix>_EXPECTED; a relative stem is taken from the
# calling folder.
#
#   firmware_test_name(<variable> <name>)
# The test's name, firmware.<folder>.<name>, <folder> being the name of the
# calling folder.
include_guard(GLOBAL)

include(${CMAKE_SOURCE_DIR}/Rig/KitBootTest.cmake)

function(rig_limit variable rig name)
  kit_rig_limit(value ${rig} ${name})
  set(${variable} ${value} PARENT_SCOPE)
endfunction()

function(firmware_test_stem prefix stem commands_suffix)
  cmake_path(ABSOLUTE_PATH stem)
  foreach(file ${stem}${commands_suffix} ${stem}.expected)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "firmware test: ${file} does not exist")
    endif()
  endforeach()
  set(${prefix}_COMMANDS ${stem}${commands_suffix} PARENT_SCOPE)
  set(${prefix}_EXPECTED ${stem}.expected PARENT_SCOPE)
endfunction()

function(firmware_test_name variable name)
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME suite)
  set(${variable} firmware.${suite}.${name} PARENT_SCOPE)
endfunction()
