# SPDX-License-Identifier: BSD-2-Clause-Patent
# The source package's part of CPack's project configuration, read by cpack
# through cmake/CPackProject.cmake when it makes a package. For the source
# package it stages the files git tracks in CPACK_KIT_SOURCE_DIR, as they are
# on disk, into a folder of cpack's own and packs that folder alone: a file
# that a user made in the tree (a key, a disk image, a note) is never packed,
# whatever its name. Outside a git checkout it stops with a message: there is
# then no list of what belongs to the source. The binary packages are left as
# they are.
if(NOT CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME)
  return()
endif()

set(_kit_source "${CPACK_KIT_SOURCE_DIR}")
set(_kit_top "")
if(IS_DIRECTORY "${_kit_source}")
  execute_process(COMMAND git -C "${_kit_source}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE _kit_top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _kit_status ERROR_QUIET)
  if(NOT _kit_status EQUAL 0)
    set(_kit_top "")
  endif()
endif()
# A folder inside another repository (a copy of the tree under a build
# folder of a checkout) is no checkout of its own either.
file(REAL_PATH "${_kit_source}" _kit_source_real)
if(_kit_top STREQUAL "" OR NOT _kit_top STREQUAL _kit_source_real)
  message(FATAL_ERROR
    "The source package is made from the files git tracks, and ${_kit_source} is not the top of a git "
    "checkout. Make it from a clone of the repository.")
endif()

# core.quotePath off: names come as they are, but for those with a double
# quote, a backslash or a control character, which git still quotes.
execute_process(COMMAND git -C "${_kit_source}" -c core.quotePath=off ls-files --cached
                OUTPUT_VARIABLE _kit_tracked RESULT_VARIABLE _kit_status ERROR_VARIABLE _kit_error)
if(NOT _kit_status EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${_kit_source}: ${_kit_error}")
endif()
string(REPLACE ";" "\\;" _kit_tracked "${_kit_tracked}")
string(REPLACE "\n" ";" _kit_tracked "${_kit_tracked}")

set(_kit_stage "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/SourceTree")
file(REMOVE_RECURSE "${_kit_stage}")
file(MAKE_DIRECTORY "${_kit_stage}")
foreach(_kit_file IN LISTS _kit_tracked)
  if(_kit_file STREQUAL "")
    continue()
  endif()
  if(_kit_file MATCHES "^\"")
    message(FATAL_ERROR "The source package cannot hold ${_kit_file}: git quotes its name. Rename it.")
  endif()
  # A tracked file deleted from the tree is not packed: the package is the tree.
  if(NOT EXISTS "${_kit_source}/${_kit_file}" AND NOT IS_SYMLINK "${_kit_source}/${_kit_file}")
    continue()
  endif()
  get_filename_component(_kit_folder "${_kit_file}" DIRECTORY)
  # file(COPY) keeps the mode bits and copies a symbolic link as a link.
  file(COPY "${_kit_source}/${_kit_file}" DESTINATION "${_kit_stage}/${_kit_folder}")
endforeach()

set(CPACK_INSTALLED_DIRECTORIES "${_kit_stage};/")
set(CPACK_IGNORE_FILES "")
unset(_kit_source)
unset(_kit_source_real)
unset(_kit_top)
unset(_kit_status)
unset(_kit_error)
unset(_kit_tracked)
unset(_kit_stage)
unset(_kit_file)
unset(_kit_folder)
