# SPDX-License-Identifier: BSD-2-Clause-Patent
# A boot of EFI images on real firmware as a ctest test: the rig's command,
# uefi-kit-run (Rig/kit_run.py), boots OVMF, U-Boot or Bochs with the images,
# runs the commands and compares the console with the expected transcript.
# The project's own firmware tests (Tests/Firmware/*Test.cmake) are declared
# through it, and so is a user's.
#
#   kit_add_boot_test(NAME <test>
#                     [FIRMWARE ovmf|uboot|bochs]   default ovmf
#                     [CPU <model>]                 Bochs's CPU model (bochs only; default the rig's)
#                     [IMAGES <image>...]           a name in KIT_IMAGE_DIR without .efi, or a path
#                                                   ending in .efi (relative: to the calling folder)
#                     COMMANDS <file>...            the script: UEFI Shell commands (ovmf, bochs) or
#                                                   U-Boot commands (uboot), one a line
#                     EXPECTED <file>...            the expected transcript (placeholders:
#                                                   uefi-kit-run --help)
#                     [KERNEL <image>]              ovmf: also start this image with -kernel
#                     [DEVICES <device>...]         ovmf: more QEMU -device arguments; @IMAGES@
#                                                   stands for KIT_IMAGE_DIR
#                     [PROTECT [<driver>]]          ovmf, bochs: boot under a protection driver, an
#                                                   image as in IMAGES (default KIT_PROTECT_DRIVER)
#                     [TIMEOUT <seconds>]           limit of each boot, default the rig's
#                     [LABELS <label>...]           the test's labels
#                     [ARGS <argument>...])         more arguments of uefi-kit-run
#
# Each COMMANDS file with the EXPECTED file in its place is one boot; more
# than one pair (ovmf only) boots in sequence on one variable store and one
# FS0:, so what one boot writes the next finds, and the run stops at the
# first that differs. Relative files are taken from the calling folder and
# must exist at configure time; the images must exist when the test runs
# (REQUIRED_FILES), so they may be built later.
#
# With PROTECT the boots test that the images keep what NX_COMPAT promises,
# on firmware that enforces none of it: the driver (e.g. the kit's test image
# Protect.efi: code read-only, data not executable, page 0 not present) goes
# on FS0: and is loaded before each script (uefi-kit-run --protect). Its load
# is left out of the transcript, so EXPECTED is the file of a boot without
# it; a violation it reports fails the test, unless EXPECTED holds it.
#
# The raw serial log and the actual transcript stay in the calling folder's
# binary directory: <name>.serial.log and <name>.serial.log.transcript (for
# several boots <name>.boot<N>.serial.log...), <name> being the test's name
# after its last dot (two tests of one folder may not share it). An OVMF boot starts from a copy of a variable store
# saved after one boot to the shell, made once in ${CMAKE_BINARY_DIR}/ovmf-vars
# (KIT_OVMF_VARS_CACHE). ctest's TIMEOUT lies past the rig's own limits, so
# the rig always gets to stop the emulator and print its diff first.
#
# Variables read when a test is added:
#   KIT_RIG_COMMAND   the command, a list (default: Python 3 and the
#                     uefi-kit-run beside this file)
#   KIT_RIG_LIMITS    the rig's limits.json (default: the one beside this file)
#   KIT_IMAGE_DIR     the folder of the image names (default ${CMAKE_BINARY_DIR}/images)
#   KIT_OVMF_VARS_CACHE  the OVMF variable store cache (default ${CMAKE_BINARY_DIR}/ovmf-vars)
#   KIT_PROTECT_DRIVER   the protection driver of PROTECT without one (a path, or a name
#                     in KIT_IMAGE_DIR); no default: PROTECT then names its driver
include_guard(GLOBAL)

# The folder of this file, for the defaults, whichever folder calls.
set_property(GLOBAL PROPERTY KIT_BOOT_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

#   kit_rig_limit(<variable> <rig> <name>)
# Sets <variable> to the rig's time limit <name> of <rig> ("ovmf", "uboot",
# "bochs"), seconds, from KIT_RIG_LIMITS: the one source of the limits, which
# the runners read too (Rig/limits.py). The build configures again when it
# changes.
function(kit_rig_limit variable rig name)
  _kit_rig_limits_file(limits_file)
  file(READ ${limits_file} limits)
  string(JSON value ERROR_VARIABLE error GET "${limits}" ${rig} ${name})
  if(error)
    message(FATAL_ERROR "${limits_file}: no ${rig}.${name} (${error})")
  elseif(NOT value MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${limits_file}: ${rig}.${name} is ${value}, not a whole number of seconds")
  endif()
  set(${variable} ${value} PARENT_SCOPE)
endfunction()

function(_kit_rig_limits_file variable)
  get_property(dir GLOBAL PROPERTY KIT_BOOT_TEST_DIR)
  set(file ${dir}/limits.json)
  if(KIT_RIG_LIMITS)
    set(file ${KIT_RIG_LIMITS})
  endif()
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "kit_add_boot_test: the rig's limits ${file} do not exist (set KIT_RIG_LIMITS)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  set(${variable} ${file} PARENT_SCOPE)
endfunction()

# <variable> <test> <keyword> <file>: the path of a COMMANDS or EXPECTED
# file, which must exist.
function(_kit_boot_file variable test keyword file)
  cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
  if(NOT EXISTS ${file} OR IS_DIRECTORY ${file})
    message(FATAL_ERROR "kit_add_boot_test(${test}): ${keyword} ${file} does not exist")
  endif()
  set(${variable} ${file} PARENT_SCOPE)
endfunction()

# <variable> <test> <image>: the path of an image argument.
function(_kit_boot_image variable test image)
  if(image MATCHES "\\.efi$")
    cmake_path(ABSOLUTE_PATH image BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
  elseif(image MATCHES "^[A-Za-z0-9_+-]+$")
    set(image ${KIT_IMAGE_DIR}/${image}.efi)
  else()
    message(FATAL_ERROR "kit_add_boot_test(${test}): image ${image} is neither a name in KIT_IMAGE_DIR "
                        "(without .efi) nor a path ending in .efi")
  endif()
  set(${variable} ${image} PARENT_SCOPE)
endfunction()

function(kit_add_boot_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;FIRMWARE;CPU;KERNEL;TIMEOUT"
                        "IMAGES;COMMANDS;EXPECTED;DEVICES;LABELS;ARGS;PROTECT")
  if(NOT ARG_NAME)
    message(FATAL_ERROR "kit_add_boot_test needs NAME <test>")
  endif()
  set(test ${ARG_NAME})
  set(why "kit_add_boot_test(${test})")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${why}: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  # A list may be empty (a caller's empty variable); one value may not.
  foreach(keyword IN LISTS ARG_KEYWORDS_MISSING_VALUES)
    if(keyword MATCHES "^(FIRMWARE|CPU|KERNEL|TIMEOUT|COMMANDS|EXPECTED)$")
      message(FATAL_ERROR "${why}: ${keyword} without a value")
    endif()
  endforeach()
  if(NOT DEFINED ARG_FIRMWARE)
    set(ARG_FIRMWARE ovmf)
  endif()
  if(NOT ARG_FIRMWARE MATCHES "^(ovmf|uboot|bochs)$")
    message(FATAL_ERROR "${why}: FIRMWARE ${ARG_FIRMWARE} is not one of ovmf, uboot, bochs")
  endif()
  if(DEFINED ARG_CPU AND NOT ARG_FIRMWARE STREQUAL "bochs")
    message(FATAL_ERROR "${why}: CPU is for FIRMWARE bochs only, not ${ARG_FIRMWARE}")
  endif()
  if(NOT ARG_FIRMWARE STREQUAL "ovmf")
    foreach(keyword KERNEL DEVICES)
      if(DEFINED ARG_${keyword})
        message(FATAL_ERROR "${why}: ${keyword} is for FIRMWARE ovmf only, not ${ARG_FIRMWARE}")
      endif()
    endforeach()
  endif()

  # PROTECT, with its driver or without (then KIT_PROTECT_DRIVER's).
  set(protect)
  if(DEFINED ARG_PROTECT OR "PROTECT" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    if(ARG_FIRMWARE STREQUAL "uboot")
      message(FATAL_ERROR "${why}: PROTECT is for FIRMWARE ovmf or bochs: U-Boot has no CPU protocol, so no "
                          "protection driver can take the page-fault vector")
    endif()
    if(DEFINED ARG_KERNEL)
      message(FATAL_ERROR "${why}: PROTECT and KERNEL: OVMF starts the KERNEL image before the shell, so before "
                          "the protection driver is loaded")
    endif()
    list(LENGTH ARG_PROTECT drivers)
    if(drivers GREATER 1)
      message(FATAL_ERROR "${why}: PROTECT takes one driver, not ${ARG_PROTECT}")
    elseif(drivers EQUAL 1)
      set(protect ${ARG_PROTECT})
    elseif(DEFINED KIT_PROTECT_DRIVER AND NOT KIT_PROTECT_DRIVER STREQUAL "")
      set(protect ${KIT_PROTECT_DRIVER})
    else()
      message(FATAL_ERROR "${why}: PROTECT names no driver and KIT_PROTECT_DRIVER is not set: give PROTECT "
                          "<driver> or set KIT_PROTECT_DRIVER")
    endif()
  endif()

  # The boots: COMMANDS and EXPECTED, pair by pair.
  list(LENGTH ARG_COMMANDS boots)
  list(LENGTH ARG_EXPECTED expected_count)
  if(boots EQUAL 0 OR NOT boots EQUAL expected_count)
    message(FATAL_ERROR "${why}: needs COMMANDS <file> and EXPECTED <file>, as many of one as of the other "
                        "(COMMANDS: ${boots}, EXPECTED: ${expected_count})")
  endif()
  if(boots GREATER 1 AND NOT ARG_FIRMWARE STREQUAL "ovmf")
    message(FATAL_ERROR "${why}: several boots (COMMANDS ${ARG_COMMANDS}) are for FIRMWARE ovmf only")
  endif()
  set(boot_args)
  foreach(commands expected IN ZIP_LISTS ARG_COMMANDS ARG_EXPECTED)
    _kit_boot_file(commands ${test} COMMANDS ${commands})
    _kit_boot_file(expected ${test} EXPECTED ${expected})
    if(NOT boot_args)
      set(boot_args --commands ${commands} --expected ${expected})
    else()
      list(APPEND boot_args --boot ${commands} ${expected})
    endif()
  endforeach()

  if(DEFINED ARG_TIMEOUT)
    if(NOT ARG_TIMEOUT MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "${why}: TIMEOUT ${ARG_TIMEOUT} is not a whole number of seconds above 0")
    endif()
  else()
    kit_rig_limit(ARG_TIMEOUT ${ARG_FIRMWARE} boot)
  endif()

  if(NOT DEFINED KIT_IMAGE_DIR)
    set(KIT_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
  endif()
  if(NOT DEFINED KIT_OVMF_VARS_CACHE)
    set(KIT_OVMF_VARS_CACHE ${CMAKE_BINARY_DIR}/ovmf-vars)
  endif()
  if(DEFINED KIT_RIG_COMMAND)
    set(command ${KIT_RIG_COMMAND})
  else()
    if(NOT Python3_EXECUTABLE)
      find_package(Python3 REQUIRED COMPONENTS Interpreter)
    endif()
    get_property(dir GLOBAL PROPERTY KIT_BOOT_TEST_DIR)
    if(NOT EXISTS ${dir}/uefi-kit-run)
      message(FATAL_ERROR "${why}: no uefi-kit-run beside ${CMAKE_CURRENT_FUNCTION_LIST_FILE} (set KIT_RIG_COMMAND)")
    endif()
    set(command ${Python3_EXECUTABLE} ${dir}/uefi-kit-run)
  endif()

  string(REGEX REPLACE "^.*\\." "" name ${test})
  # Two tests of one folder whose names end alike would write one serial log,
  # which the rig refuses to share between runs at once: say so now.
  set(log ${CMAKE_CURRENT_BINARY_DIR}/${name}.serial.log)
  get_property(logs GLOBAL PROPERTY KIT_BOOT_TEST_LOGS)
  list(FIND logs ${log} taken)
  if(NOT taken EQUAL -1)
    math(EXPR owner "${taken} + 1")
    list(GET logs ${owner} owner)
    message(FATAL_ERROR "${why}: its serial log ${log} is ${owner}'s too: the tests of a folder need names "
                        "that differ after their last dot")
  endif()
  set_property(GLOBAL APPEND PROPERTY KIT_BOOT_TEST_LOGS ${log} ${test})
  list(APPEND command --firmware ${ARG_FIRMWARE} --name ${test} --timeout ${ARG_TIMEOUT}
       --log ${log} ${boot_args})
  if(DEFINED ARG_CPU)
    list(APPEND command --cpu ${ARG_CPU})
  endif()
  set(required)
  foreach(device IN LISTS ARG_DEVICES)
    string(REPLACE "@IMAGES@" ${KIT_IMAGE_DIR} device "${device}")
    if(device MATCHES "netdev=|vhost")
      message(FATAL_ERROR "${why}: DEVICES ${device}: the rig boots without a network backend")
    endif()
    list(APPEND command --device "${device}")
    if(device MATCHES "romfile=([^,]+)")
      list(APPEND required ${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(image IN LISTS ARG_IMAGES)
    _kit_boot_image(image ${test} ${image})
    list(APPEND command ${image})
    list(APPEND required ${image})
  endforeach()
  if(DEFINED ARG_KERNEL)
    _kit_boot_image(kernel ${test} ${ARG_KERNEL})
    list(APPEND command --kernel ${kernel})
    list(APPEND required ${kernel})
  endif()
  if(protect)
    _kit_boot_image(protect ${test} ${protect})
    list(APPEND command --protect ${protect})
    list(APPEND required ${protect})
  endif()
  if(ARG_FIRMWARE STREQUAL "ovmf")
    list(APPEND command --vars-cache ${KIT_OVMF_VARS_CACHE})
    # Each boot's limit, and at worst a wait for the cached store and a boot
    # to make it.
    kit_rig_limit(store_timeout ovmf store)
    math(EXPR ctest_timeout "${boots} * ${ARG_TIMEOUT} + 2 * ${store_timeout} + 60")
  else()
    math(EXPR ctest_timeout "${ARG_TIMEOUT} + 30")
  endif()
  list(APPEND command ${ARG_ARGS})

  add_test(NAME ${test} COMMAND ${command})
  set_tests_properties(${test} PROPERTIES
    TIMEOUT ${ctest_timeout}
    LABELS "${ARG_LABELS}"
    REQUIRED_FILES "${required}")
endfunction()
