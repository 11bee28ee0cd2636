# Firmware tests: boot OVMF under QEMU with EFI images on FS0:, run shell
# commands and compare the console transcript with an expected one.
#
#   add_ovmf_test(NAME <name>
#                 IMAGES <image>...          names of images in KIT_IMAGE_DIR, without .efi
#                 [COMMANDS_FILE <file>]     shell commands, one a line ('#' lines are comments)
#                 EXPECTED <file>            expected transcript (placeholders: ovmf_run.py)
#                 [KERNEL <image>]           also start this image with -kernel, before the shell
#                 [BOOTS <stem>...]          more boots, each <stem>.nsh and <stem>.expected
#                 [DEVICES <device>...]      extra QEMU -device arguments
#                 [TIMEOUT <seconds>])       hard limit for each boot, default 120
#
# The test is called firmware.<name> and labelled "firmware". Each run stages its
# own ESP folder and copy of the firmware variables, so tests run in parallel.
# The copy is taken from a store saved after one boot, made once per build
# directory (in <build>/ovmf-vars), which reaches the shell sooner than the
# firmware's empty template.
#
# With BOOTS, the boots run in sequence (COMMANDS_FILE/EXPECTED first, if
# given) on one variable store and one FS0:, so what one boot writes (a boot
# option, a file) the next one finds. A device argument may name a file in
# KIT_IMAGE_DIR as romfile=@IMAGES@/<file>. No device gets a network backend.
#
# The raw serial log and the actual transcript stay in the build tree:
# <build>/Tests/Firmware/<name>.serial.log and <name>.serial.log.transcript
# (<name>.boot<N>.serial.log... for a test of several boots).

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(OVMF_RUNNER ${CMAKE_SOURCE_DIR}/Rig/ovmf_run.py)
if(NOT DEFINED KIT_IMAGE_DIR)
  set(KIT_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
endif()
# The cached variable store of this build directory (see ovmf_run.py).
set(OVMF_VARS_CACHE ${CMAKE_BINARY_DIR}/ovmf-vars)
# The limit of the boot that makes that store, which one run may wait for and
# then make itself (ovmf_run.STORE_TIMEOUT).
set(_ovmf_store_timeout 120)

function(add_ovmf_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;COMMANDS_FILE;EXPECTED;KERNEL;TIMEOUT" "IMAGES;BOOTS;DEVICES")
  if(NOT ARG_NAME OR (NOT ARG_EXPECTED AND NOT ARG_BOOTS))
    message(FATAL_ERROR "add_ovmf_test needs NAME and EXPECTED or BOOTS")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_ovmf_test(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()

  set(command ${Python3_EXECUTABLE} ${OVMF_RUNNER} --name ${ARG_NAME} --timeout ${ARG_TIMEOUT}
      --log ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.serial.log)
  list(APPEND command --vars-cache ${OVMF_VARS_CACHE})
  set(boots 0)
  if(ARG_EXPECTED)
    cmake_path(ABSOLUTE_PATH ARG_EXPECTED)
    list(APPEND command --expected ${ARG_EXPECTED})
    set(boots 1)
  endif()
  if(ARG_COMMANDS_FILE)
    cmake_path(ABSOLUTE_PATH ARG_COMMANDS_FILE)
    list(APPEND command --commands ${ARG_COMMANDS_FILE})
  endif()
  foreach(stem IN LISTS ARG_BOOTS)
    list(APPEND command --boot ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.nsh ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.expected)
    math(EXPR boots "${boots} + 1")
  endforeach()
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

  add_test(NAME firmware.${ARG_NAME} COMMAND ${command})
  # ctest's limit lies past the runner's own (each boot's, and at worst a wait
  # for the cached store and a boot to make it), so the runner always gets to
  # kill QEMU and print its diff first.
  math(EXPR ctest_timeout "${boots} * ${ARG_TIMEOUT} + 2 * ${_ovmf_store_timeout} + 60")
  set_tests_properties(firmware.${ARG_NAME} PROPERTIES
    LABELS firmware
    TIMEOUT ${ctest_timeout}
    REQUIRED_FILES "${required}")
endfunction()
