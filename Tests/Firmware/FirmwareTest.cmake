# SPDX-License-Identifier: BSD-2-Clause-Patent
# What the OVMF, U-Boot and Bochs firmware tests share (OvmfTest.cmake,
# UBootTest.cmake, BochsTest.cmake).
#
#   rig_limit(<variable> <rig> <name>)
# Sets <variable> to the rig's time limit <name> of <rig> ("ovmf", "uboot",
# "bochs"), seconds, from Rig/limits.json: the one source of the limits,
# which the runners read too (Rig/limits.py). The build configures again
# when it changes.
#
#   firmware_test_stem(<prefix> <stem> <commands suffix>)
# The commands (<stem><commands suffix>) and expected transcript
# (<stem>.expected) of a test, checked to exist, in the variables
# <prefix>_COMMANDS and <prefix>_EXPECTED; a relative stem is taken from the
# calling folder.
include_guard(GLOBAL)

set(RIG_LIMITS ${CMAKE_SOURCE_DIR}/Rig/limits.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RIG_LIMITS})

function(rig_limit variable rig name)
  file(READ ${RIG_LIMITS} limits)
  string(JSON value ERROR_VARIABLE error GET "${limits}" ${rig} ${name})
  if(error)
    message(FATAL_ERROR "${RIG_LIMITS}: no ${rig}.${name} (${error})")
  elseif(NOT value MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${RIG_LIMITS}: ${rig}.${name} is ${value}, not a whole number of seconds")
  endif()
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
