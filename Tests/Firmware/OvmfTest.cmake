# Firmware tests: boot OVMF under QEMU with EFI images on FS0:, run shell
# commands and compare the console transcript with an expected one.
#
#   add_ovmf_test(NAME <name>
#                 IMAGES <image>...          names of images in KIT_IMAGE_DIR, without .efi
#                 [COMMANDS_FILE <file>]     shell commands, one a line ('#' lines are comments)
#                 EXPECTED <file>            expected transcript (placeholders: ovmf_run.py)
#                 [KERNEL <image>]           also start this image with -kernel, before the shell
#                 [TIMEOUT <seconds>])       hard limit for the boot, default 120
#
# The test is called firmware.<name> and labelled "firmware". Each run stages its
# own ESP folder and copy of the firmware variables, so tests run in parallel.
# The raw serial log and the actual transcript stay in the build tree:
# <build>/Tests/Firmware/<name>.serial.log and <name>.serial.log.transcript.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(OVMF_RUNNER ${CMAKE_CURRENT_LIST_DIR}/ovmf_run.py)
if(NOT DEFINED KIT_IMAGE_DIR)
  set(KIT_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
endif()

function(add_ovmf_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;COMMANDS_FILE;EXPECTED;KERNEL;TIMEOUT" "IMAGES")
  if(NOT ARG_NAME OR NOT ARG_EXPECTED)
    message(FATAL_ERROR "add_ovmf_test needs NAME and EXPECTED")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_ovmf_test(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()

  set(command ${Python3_EXECUTABLE} ${OVMF_RUNNER} --name ${ARG_NAME} --timeout ${ARG_TIMEOUT}
      --expected ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPECTED}
      --log ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.serial.log)
  if(ARG_COMMANDS_FILE)
    list(APPEND command --commands ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_COMMANDS_FILE})
  endif()
  set(required)
  foreach(image IN LISTS ARG_IMAGES)
    list(APPEND command --image ${KIT_IMAGE_DIR}/${image}.efi)
    list(APPEND required ${KIT_IMAGE_DIR}/${image}.efi)
  endforeach()
  if(ARG_KERNEL)
    list(APPEND command --kernel ${KIT_IMAGE_DIR}/${ARG_KERNEL}.efi)
    list(APPEND required ${KIT_IMAGE_DIR}/${ARG_KERNEL}.efi)
  endif()

  add_test(NAME firmware.${ARG_NAME} COMMAND ${command})
  # ctest's limit lies past the runner's own, so the runner always gets to kill
  # QEMU and print its diff first.
  math(EXPR ctest_timeout "${ARG_TIMEOUT} + 30")
  set_tests_properties(firmware.${ARG_NAME} PROPERTIES
    LABELS firmware
    TIMEOUT ${ctest_timeout}
    REQUIRED_FILES "${required}")
endfunction()
