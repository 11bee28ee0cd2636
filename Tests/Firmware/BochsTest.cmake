# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware tests on a second CPU emulator: Debian's OVMF (its 2 MiB build,
# /usr/share/ovmf/OVMF.fd) booted under Debian's Bochs with EFI images on
# FS0:. The rig (Rig/bochs_run.py) runs the shell commands from startup.nsh and
# compares the transcript with an expected one, the same way as the OVMF tests.
# Each test is a kit_add_boot_test() (Rig/KitBootTest.cmake), run by the rig's
# command uefi-kit-run.
#
#   add_bochs_test(NAME <name>
#                  CPU <model>                Bochs's CPU model (bochs --help cpu)
#                  IMAGES <image>...          names of images in KIT_IMAGE_DIR, without .efi
#                  [STEM <stem>]              <stem>.nsh: shell commands, one a line ('#' lines
#                                             are comments); <stem>.expected: the expected
#                                             transcript (placeholders: Rig/transcript.py).
#                                             Default: <name>, relative to the calling folder
#                  [TIMEOUT <seconds>])       hard limit for the boot, default the
#                                             rig's (Rig/limits.json)
#
# The test is called firmware.<folder>.<name> (<folder>: the name of the
# calling folder) and labelled "firmware" and "bochs". Each run stages its own
# folder and Bochs configuration, so tests run in parallel.
#
# The raw serial log, the actual transcript and Bochs's own log stay in the
# build tree, in the calling folder's binary directory: <name>.serial.log,
# <name>.serial.log.transcript and <name>.bochs.log.

include(${CMAKE_CURRENT_LIST_DIR}/FirmwareTest.cmake)
rig_limit(BOCHS_BOOT_TIMEOUT bochs boot)

function(add_bochs_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;CPU;STEM;TIMEOUT" "IMAGES")
  if(NOT ARG_NAME OR NOT ARG_CPU)
    message(FATAL_ERROR "add_bochs_test needs NAME and CPU")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_bochs_test(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_STEM)
    set(ARG_STEM ${ARG_NAME})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${BOCHS_BOOT_TIMEOUT})
  endif()
  firmware_test_name(test ${ARG_NAME})
  firmware_test_stem(boot ${ARG_STEM} .nsh)

  kit_add_boot_test(NAME ${test} FIRMWARE bochs CPU ${ARG_CPU} IMAGES ${ARG_IMAGES}
                    COMMANDS ${boot_COMMANDS} EXPECTED ${boot_EXPECTED}
                    TIMEOUT ${ARG_TIMEOUT} LABELS firmware bochs)
endfunction()
