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
#
#   add_runner_test(<test> <runner> <label> <timeout> <commands> <expected>
#                   IMAGES <image>... [ARGS <argument>...])
# One boot by a runner as the test <test> (firmware.<folder>.<name>), labelled
# "firmware" and <label>: the runner gets the images from KIT_IMAGE_DIR, the
# commands, the expected transcript, its limit of <timeout> seconds and ARGS,
# and logs to <name>.serial.log in the calling folder's binary directory.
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

function(add_runner_test test runner label timeout commands expected)
  cmake_parse_arguments(PARSE_ARGV 6 ARG "" "" "IMAGES;ARGS")
  string(REGEX REPLACE "^.*\\." "" name ${test})
  set(command ${Python3_EXECUTABLE} ${runner} --name ${test} --timeout ${timeout} ${ARG_ARGS}
      --log ${CMAKE_CURRENT_BINARY_DIR}/${name}.serial.log --commands ${commands} --expected ${expected})
  set(required)
  foreach(image IN LISTS ARG_IMAGES)
    list(APPEND command --image ${KIT_IMAGE_DIR}/${image}.efi)
    list(APPEND required ${KIT_IMAGE_DIR}/${image}.efi)
  endforeach()
  add_test(NAME ${test} COMMAND ${command})
  # ctest's limit lies past the runner's own, so the runner always gets to
  # stop its emulator and print its diff first.
  math(EXPR ctest_timeout "${timeout} + 30")
  set_tests_properties(${test} PROPERTIES
    LABELS "firmware;${label}"
    TIMEOUT ${ctest_timeout}
    REQUIRED_FILES "${required}")
endfunction()
