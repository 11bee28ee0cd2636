# Firmware tests on a second UEFI: Debian's U-Boot for QEMU (package
# u-boot-qemu), booted under QEMU with EFI images on a virtio FAT drive. The
# rig types U-Boot commands on its serial console and compares the transcript
# with an expected one, the same way as the OVMF tests (uboot_run.py).
#
#   add_uboot_test(NAME <name>
#                  IMAGES <image>...          names of images in KIT_IMAGE_DIR, without .efi
#                  COMMANDS_FILE <file>       U-Boot commands, one a line ('#' lines are comments)
#                  EXPECTED <file>            expected transcript (placeholders: transcript.py)
#                  [TIMEOUT <seconds>])       hard limit for the boot, default 60
#
# The test is called uboot.<name> and labelled "uboot" and "firmware". A boot
# that goes as expected ends as soon as its transcript is complete (the
# prompt back after the last command, or the expected last line and then a
# quiet console), in a second or two; only a failure waits for the limit.
#
# The raw serial log and the actual transcript stay in the build tree:
# <build>/Tests/Firmware/UBoot/<name>.serial.log and <name>.serial.log.transcript.

set(UBOOT_RUNNER ${CMAKE_SOURCE_DIR}/Rig/uboot_run.py)

function(add_uboot_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;COMMANDS_FILE;EXPECTED;TIMEOUT" "IMAGES")
  if(NOT ARG_NAME OR NOT ARG_COMMANDS_FILE OR NOT ARG_EXPECTED)
    message(FATAL_ERROR "add_uboot_test needs NAME, COMMANDS_FILE and EXPECTED")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_uboot_test(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()

  set(command ${Python3_EXECUTABLE} ${UBOOT_RUNNER} --name ${ARG_NAME} --timeout ${ARG_TIMEOUT}
      --log ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.serial.log
      --commands ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_COMMANDS_FILE}
      --expected ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPECTED})
  set(required)
  foreach(image IN LISTS ARG_IMAGES)
    list(APPEND command --image ${KIT_IMAGE_DIR}/${image}.efi)
    list(APPEND required ${KIT_IMAGE_DIR}/${image}.efi)
  endforeach()

  add_test(NAME uboot.${ARG_NAME} COMMAND ${command})
  # ctest's limit lies past the runner's own, so the runner always gets to
  # kill QEMU and print its diff first.
  math(EXPR ctest_timeout "${ARG_TIMEOUT} + 30")
  set_tests_properties(uboot.${ARG_NAME} PROPERTIES
    LABELS "uboot;firmware"
    TIMEOUT ${ctest_timeout}
    REQUIRED_FILES "${required}")
endfunction()
