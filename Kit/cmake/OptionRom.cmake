# SPDX-License-Identifier: BSD-2-Clause-Patent
# efi_option_rom(<module> [VENDOR_ID <hex>] [DEVICE_ID <hex>] [CLASS_CODE <hex>])
#
# In the firmware tree: packs the driver image <module>.efi into a PCI
# expansion ROM image, KIT_IMAGE_DIR/<module>.rom, with the kit's option_rom.py
# (Kit/Tools/ in this tree, KIT_TOOLS_DIR in the installed package).
# The IDs are those of the PCI device whose ROM carries the driver (default
# 8086:100E, class 020000: the e1000 that QEMU emulates). The PCI data
# structure's code revision is the project's version, major * 256 + minor
# (1.0 is 0x0100: shown in hexadecimal, the field reads as the version; the
# patch number has no room in its 16 bits, as it has none in the PE header).
# Elsewhere it does nothing.
# Include it after Kit.cmake, which names the tools' folder (KIT_TOOLS_DIR).
include_guard(GLOBAL)

function(efi_option_rom module)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "VENDOR_ID;DEVICE_ID;CLASS_CODE" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "efi_option_rom(${module}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT KIT_FIRMWARE)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(CMAKE_PROJECT_VERSION_MAJOR GREATER 255 OR CMAKE_PROJECT_VERSION_MINOR GREATER 255)
    message(FATAL_ERROR "efi_option_rom(${module}): version ${CMAKE_PROJECT_VERSION} does not fit the code revision"
                        " (major and minor 255 at most)")
  endif()
  math(EXPR revision "${CMAKE_PROJECT_VERSION_MAJOR} * 256 + ${CMAKE_PROJECT_VERSION_MINOR}")
  set(options --revision ${revision})
  foreach(option VENDOR_ID DEVICE_ID CLASS_CODE)
    if(DEFINED ARG_${option})
      string(TOLOWER ${option} flag)
      string(REPLACE "_" "-" flag ${flag})
      list(APPEND options --${flag} ${ARG_${option}})
    endif()
  endforeach()
  set(tool ${KIT_TOOLS_DIR}/option_rom.py)
  set(rom ${KIT_IMAGE_DIR}/${module}.rom)
  add_custom_command(OUTPUT ${rom}
    COMMAND ${Python3_EXECUTABLE} ${tool} ${options} -o ${rom} $<TARGET_FILE:${module}>
    DEPENDS ${module} ${tool} ${KIT_TOOLS_DIR}/pe_image.py
    COMMENT "Packing ${module}.efi into the PCI expansion ROM ${module}.rom"
    VERBATIM)
  add_custom_target(${module}_rom ALL DEPENDS ${rom})
endfunction()
