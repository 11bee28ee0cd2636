# SPDX-License-Identifier: BSD-2-Clause-Patent
# The source package's part of CPack's project configuration, read by cpack
# through cmake/CPackProject.cmake when it makes a package. For the source
# package it stages the tree of the last commit (HEAD) of the checkout
# CPACK_PRINT9_SOURCE_DIR, as `git archive` gives it, into a folder of cpack's
# own and packs that folder alone: what the package holds is what a clone of
# that commit holds. A file that a user made in the tree (a key, a disk image,
# a note), an edit not committed and a tracked file deleted from disk change
# nothing in it; the uncommitted changes are named as left out. Outside a git
# checkout, or in one without a commit, it stops with a message: there is
# then no commit to pack. The binary packages are left as they are.
if(NOT CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME)
  return()
endif()

set(_print9_source "${CPACK_PRINT9_SOURCE_DIR}")
set(_print9_top "")
if(IS_DIRECTORY "${_print9_source}")
  execute_process(COMMAND git -C "${_print9_source}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE _print9_top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _print9_status ERROR_QUIET)
  if(NOT _print9_status EQUAL 0)
    set(_print9_top "")
  endif()
endif()
# A folder inside another repository (a copy of the tree under a build
# folder of a checkout) is no checkout of its own either.
file(REAL_PATH "${_print9_source}" _print9_source_real)
if(_print9_top STREQUAL "" OR NOT _print9_top STREQUAL _print9_source_real)
  message(FATAL_ERROR
    "The source package is made from the last commit of a git checkout, and ${_print9_source} is not the top "
    "of a git checkout. Make it from a clone of the repository.")
endif()

execute_process(COMMAND git -C "${_print9_source}" rev-parse --verify --quiet "HEAD^{commit}"
                OUTPUT_VARIABLE _print9_commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _print9_status)
if(NOT _print9_status EQUAL 0)
  message(FATAL_ERROR
    "The source package is made from the last commit, and the checkout ${_print9_source} has no commit yet. "
    "Commit the files first.")
endif()

# What differs from that commit on disk or in the index stays out of the
# package; say so, so that nobody takes an edit for packed.
execute_process(COMMAND git -C "${_print9_source}" -c core.quotePath=off status --porcelain --untracked-files=no
                OUTPUT_VARIABLE _print9_changes OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _print9_status ERROR_VARIABLE _print9_error)
if(NOT _print9_status EQUAL 0)
  message(FATAL_ERROR "git status failed in ${_print9_source}: ${_print9_error}")
endif()
if(NOT _print9_changes STREQUAL "")
  string(REPLACE "\n" ";" _print9_changes "${_print9_changes}")
  list(LENGTH _print9_changes _print9_count)
  list(TRANSFORM _print9_changes REPLACE "^...(.*)$" "\\1")
  list(SUBLIST _print9_changes 0 10 _print9_named)
  list(JOIN _print9_named ", " _print9_named)
  if(_print9_count GREATER 10)
    string(APPEND _print9_named ", ...")
  endif()
  message(NOTICE
    "The source package is made from commit ${_print9_commit}; the ${_print9_count} uncommitted changes in "
    "${_print9_source} are not in it (${_print9_named}). Commit them to pack them.")
endif()

set(_print9_stage "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/SourceTree")
set(_print9_archive "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/SourceTree.tar")
file(REMOVE_RECURSE "${_print9_stage}")
file(MAKE_DIRECTORY "${_print9_stage}")
# git archive writes the commit's files with their executable bits and
# symbolic links; tar unpacks them as they are.
execute_process(COMMAND git -C "${_print9_source}" archive --format=tar --output "${_print9_archive}" "${_print9_commit}"
                RESULT_VARIABLE _print9_status ERROR_VARIABLE _print9_error)
if(NOT _print9_status EQUAL 0)
  message(FATAL_ERROR "git archive of ${_print9_commit} failed in ${_print9_source}: ${_print9_error}")
endif()
execute_process(COMMAND tar -x -f "${_print9_archive}" -C "${_print9_stage}"
                RESULT_VARIABLE _print9_status ERROR_VARIABLE _print9_error)
file(REMOVE "${_print9_archive}")
if(NOT _print9_status EQUAL 0)
  message(FATAL_ERROR "unpacking the files of ${_print9_commit} failed: ${_print9_error}")
endif()

set(CPACK_INSTALLED_DIRECTORIES "${_print9_stage};/")
set(CPACK_IGNORE_FILES "")
unset(_print9_source)
unset(_print9_source_real)
unset(_print9_top)
unset(_print9_status)
unset(_print9_error)
unset(_print9_commit)
unset(_print9_changes)
unset(_print9_count)
unset(_print9_named)
unset(_print9_stage)
unset(_print9_archive)
