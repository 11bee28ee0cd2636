# SPDX-License-Identifier: BSD-2-Clause-Patent
# The firmware sub-builds of a host tree. Each is a CMake project configured
# with the kit's UEFI toolchain in ${CMAKE_BINARY_DIR}/<name> that builds
# PE32+ images straight into ${CMAKE_BINARY_DIR}/images (debug twins in
# images/debug). They run on every build of the host tree, so one configure
# and one build cover the host code and every image.
#
#   kit_firmware_build(<name> SOURCE_DIR <dir> [DEPENDS <sub-build>...]
#                      [CMAKE_ARGS <arg>...])
#     One sub-build of the project in SOURCE_DIR, given the toolchain,
#     KIT_IMAGE_DIR, KIT_SOURCE_ROOT, the package it found (UefiModuleKit_DIR,
#     if the host tree found one) and CMAKE_ARGS, built after the DEPENDS
#     sub-builds. firmware_images depends on it. The checks that its
#     efi_module() calls list (<name>/KitImageTests.cmake: images.<Name>.Headers
#     for each image) become tests of the host tree, which must call
#     enable_testing() (or include CTest) in its top folder.
#
# A project usually adds one sub-build of its own source folder:
#   kit_firmware_build(firmware SOURCE_DIR ${CMAKE_SOURCE_DIR})
# KIT_IMAGE_DIR holds the image directory; host targets that need the images
# (firmware tests, a demo) depend on firmware_images.
include_guard(GLOBAL)
include(ExternalProject)

set(KIT_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
set(_KIT_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/UefiToolchain.cmake)
add_custom_target(firmware_images)

function(kit_firmware_build name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SOURCE_DIR" "DEPENDS;CMAKE_ARGS")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_SOURCE_DIR)
    message(FATAL_ERROR "kit_firmware_build(${name}) needs SOURCE_DIR <dir> [DEPENDS <sub-build>...] [CMAKE_ARGS <arg>...]")
  endif()
  if(KIT_FIRMWARE)
    message(FATAL_ERROR "kit_firmware_build(${name}) belongs in a host tree: this tree is a firmware tree already")
  endif()
  set(package_args "")
  if(UefiModuleKit_DIR)
    list(APPEND package_args -DUefiModuleKit_DIR=${UefiModuleKit_DIR})
  endif()
  if(NOT KIT_SOURCE_ROOT)
    set(KIT_SOURCE_ROOT ${CMAKE_SOURCE_DIR})
  endif()
  # A sub-build configured with another toolchain file (the kit moved, or
  # another install of it) keeps that file in its compiler settings, which
  # CMake never reads again: start that sub-build afresh.
  set(binary_dir ${CMAKE_BINARY_DIR}/${name})
  if(EXISTS ${binary_dir}/CMakeCache.txt)
    file(STRINGS ${binary_dir}/CMakeCache.txt cached_toolchain REGEX "^CMAKE_TOOLCHAIN_FILE:")
    string(REGEX REPLACE "^[^=]*=" "" cached_toolchain "${cached_toolchain}")
    if(NOT cached_toolchain STREQUAL _KIT_TOOLCHAIN_FILE)
      message(STATUS "kit_firmware_build(${name}): the toolchain is now ${_KIT_TOOLCHAIN_FILE}, "
                     "not ${cached_toolchain}: configuring ${binary_dir} afresh")
      file(REMOVE_RECURSE ${binary_dir} ${CMAKE_BINARY_DIR}/${name}-prefix)
    endif()
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${ARG_SOURCE_DIR}
    PREFIX ${CMAKE_BINARY_DIR}/${name}-prefix
    BINARY_DIR ${binary_dir}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${_KIT_TOOLCHAIN_FILE}
      -DKIT_IMAGE_DIR=${KIT_IMAGE_DIR}
      -DKIT_SOURCE_ROOT=${KIT_SOURCE_ROOT}
      ${package_args}
      ${ARG_CMAKE_ARGS}
    DEPENDS ${ARG_DEPENDS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
  add_dependencies(firmware_images ${name})
  get_property(builds GLOBAL PROPERTY KIT_FIRMWARE_BUILDS)
  if(NOT builds)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kit_write_image_tests)
  endif()
  set_property(GLOBAL APPEND PROPERTY KIT_FIRMWARE_BUILDS ${name})
endfunction()

# At the end of the configure: the host tree's ctest includes each sub-build's
# list of image checks. A sub-build is configured during the build: until then
# its list does not exist, and the test images.All.NotBuilt says so instead of
# nothing being checked.
function(_kit_write_image_tests)
  get_property(builds GLOBAL PROPERTY KIT_FIRMWARE_BUILDS)
  set(image_tests "set(not_built \"\")\n")
  foreach(build IN LISTS builds)
    set(tree ${CMAKE_BINARY_DIR}/${build})
    string(APPEND image_tests
      "if(EXISTS \"${tree}/KitImageTests.cmake\")\n"
      "  include(\"${tree}/KitImageTests.cmake\")\n"
      "else()\n"
      "  string(APPEND not_built \" ${tree}\")\n"
      "endif()\n")
  endforeach()
  string(APPEND image_tests [[
if(not_built)
  add_test(images.All.NotBuilt "]] "${CMAKE_COMMAND}" [[" -E echo "build the tree first: no images in${not_built}")
  set_tests_properties(images.All.NotBuilt PROPERTIES LABELS images WILL_FAIL ON TIMEOUT 30)
endif()
]])
  file(WRITE ${CMAKE_BINARY_DIR}/KitImageTests.cmake "${image_tests}")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/KitImageTests.cmake)
endfunction()
