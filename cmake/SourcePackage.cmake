# SPDX-License-Identifier: BSD-2-Clause-Patent
# The source package's part of CPack's project configuration, read by cpack
# through cmake/CPackProject.cmake when it makes a package. For the source
# package it stages the tree of the last commit (HEAD) of the checkout
# CPACK_KIT_SOURCE_DIR, as `git archive` gives it, into a folder of cpack's
# own and packs that folder alone: what the package holds is what a clone of
# that commit holds. A file that a user made in the tree (a key, a disk image,
# a note), an edit not committed and a tracked file deleted from disk change
# nothing in it; the uncommitted changes are named as left out. Outside a git
# checkout, or in one without a commit, it stops with a message: there is
# then no commit to pack. The binary packages are left as they are.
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
    "The source package is made from the last commit of a git checkout, and ${_kit_source} is not the top "
    "of a git checkout. Make it from a clone of the repository.")
endif()

execute_process(COMMAND git -C "${_kit_source}" rev-parse --verify --quiet "HEAD^{commit}"
                OUTPUT_VARIABLE _kit_commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _kit_status)
if(NOT _kit_status EQUAL 0)
  message(FATAL_ERROR
    "The source package is made from the last commit, and the checkout ${_kit_source} has no commit yet. "
    "Commit the files first.")
endif()

# What differs from that commit on disk or in the index stays out of the
# package; say so, so that nobody takes an edit for packed.
execute_process(COMMAND git -C "${_kit_source}" -c core.quotePath=off status --porcelain --untracked-files=no
                OUTPUT_VARIABLE _kit_changes OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _kit_status ERROR_VARIABLE _kit_error)
if(NOT _kit_status EQUAL 0)
  message(FATAL_ERROR "git status failed in ${_kit_source}: ${_kit_error}")
endif()
if(NOT _kit_changes STREQUAL "")
  string(REPLACE "\n" ";" _kit_changes "${_kit_changes}")
  list(LENGTH _kit_changes _kit_count)
  list(TRANSFORM _kit_changes REPLACE "^...(.*)$" "\\1")
  list(SUBLIST _kit_changes 0 10 _kit_named)
  list(JOIN _kit_named ", " _kit_named)
  if(_kit_count GREATER 10)
    string(APPEND _kit_named ", ...")
  endif()
  message(NOTICE
    "The source package is made from commit ${_kit_commit}; the ${_kit_count} uncommitted changes in "
    "${_kit_source} are not in it (${_kit_named}). Commit them to pack them.")
endif()

set(_kit_stage "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/SourceTree")
set(_kit_archive "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/SourceTree.tar")
file(REMOVE_RECURSE "${_kit_stage}")
file(MAKE_DIRECTORY "${_kit_stage}")
# git archive writes the commit's files with their executable bits and
# symbolic links; tar unpacks them as they are.
execute_process(COMMAND git -C "${_kit_source}" archive --format=tar --output "${_kit_archive}" "${_kit_commit}"
                RESULT_VARIABLE _kit_status ERROR_VARIABLE _kit_error)
if(NOT _kit_status EQUAL 0)
  message(FATAL_ERROR "git archive of ${_kit_commit} failed in ${_kit_source}: ${_kit_error}")
endif()
execute_process(COMMAND tar -x -f "${_kit_archive}" -C "${_kit_stage}"
                RESULT_VARIABLE _kit_status ERROR_VARIABLE _kit_error)
file(REMOVE "${_kit_archive}")
if(NOT _kit_status EQUAL 0)
  message(FATAL_ERROR "unpacking the files of ${_kit_commit} failed: ${_kit_error}")
endif()

set(CPACK_INSTALLED_DIRECTORIES "${_kit_stage};/")
set(CPACK_IGNORE_FILES "")
unset(_kit_source)
unset(_kit_source_real)
unset(_kit_top)
unset(_kit_status)
unset(_kit_error)
unset(_kit_commit)
unset(_kit_changes)
unset(_kit_count)
unset(_kit_named)
unset(_kit_stage)
unset(_kit_archive)
