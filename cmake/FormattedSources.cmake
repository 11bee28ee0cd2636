# SPDX-License-Identifier: BSD-2-Clause-Patent
# The sources that the style checks read, one list each, for the checks (ctest
# label format, Tests/Format/) and for scripts/format, which applies what can
# be applied:
#   PRINT9_FORMATTED_SOURCES  the C++ sources, in the clang-format style (.clang-format),
#                          which scripts/format applies
#   PRINT9_PYTHON_SOURCES     the Python sources, linted by flake8 (.flake8)
#   PRINT9_SHELL_SCRIPTS      the shell commands (scripts/, .ci/): each file there
#                          that is *.sh or starts with a sh or bash #! line,
#                          linted by shellcheck (.shellcheckrc)
# All three hold absolute paths, sorted.
#
#   include(FormattedSources)      sets the three lists
#   cmake -DCLANG_FORMAT=<clang-format> -P cmake/FormattedSources.cmake
#                                  rewrites the C++ sources in place and prints
#                                  each file it changed (relative to the
#                                  repository), or "no changes"
get_filename_component(_print9_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
if(CMAKE_SCRIPT_MODE_FILE)
  # A script has no project to take its policies from: the tree's own.
  cmake_minimum_required(VERSION 3.25)
  set(_print9_glob_options)
else()
  # A file added or removed reconfigures the build, so the checks see it.
  set(_print9_glob_options CONFIGURE_DEPENDS)
endif()

# <variable> <glob>...: the files under the repository that match.
function(_print9_glob_sources variable)
  list(TRANSFORM ARGN PREPEND ${_print9_root}/ OUTPUT_VARIABLE globs)
  file(GLOB_RECURSE files ${_print9_glob_options} ${globs})
  list(SORT files)
  set(${variable} ${files} PARENT_SCOPE)
endfunction()

_print9_glob_sources(PRINT9_FORMATTED_SOURCES
  Kit/*.cpp Kit/*.h
  MdeModulePkg/*.cpp MdeModulePkg/*.h
  AppPkg/*.cpp AppPkg/*.h
  Rig/*.cpp Rig/*.h
  Tests/*.cpp Tests/*.h)
_print9_glob_sources(PRINT9_PYTHON_SOURCES Rig/*.py Tests/*.py Kit/Tools/*.py scripts/*.py)
# The rig's command is Python without a suffix.
list(APPEND PRINT9_PYTHON_SOURCES ${_print9_root}/Rig/uefi-kit-run)
# The commands have no suffix: a file is a shell script by its first line.
_print9_glob_sources(_print9_script_candidates scripts/* .ci/*)
set(PRINT9_SHELL_SCRIPTS)
foreach(file IN LISTS _print9_script_candidates)
  file(READ ${file} _print9_head LIMIT 64)
  if(file MATCHES "\\.sh$" OR _print9_head MATCHES "^#![^\n]*[/ ](ba)?sh[ \n]")
    list(APPEND PRINT9_SHELL_SCRIPTS ${file})
  endif()
endforeach()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT CLANG_FORMAT)
    message(FATAL_ERROR "give -DCLANG_FORMAT=<clang-format>")
  endif()
  set(before)
  foreach(file IN LISTS PRINT9_FORMATTED_SOURCES)
    file(SHA256 ${file} hash)
    list(APPEND before ${hash})
  endforeach()
  execute_process(COMMAND ${CLANG_FORMAT} -i ${PRINT9_FORMATTED_SOURCES} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CLANG_FORMAT} failed (status ${result})")
  endif()
  # The changed files on standard output, one a line: few, so one echo each.
  set(changed 0)
  foreach(file hash IN ZIP_LISTS PRINT9_FORMATTED_SOURCES before)
    file(SHA256 ${file} after)
    if(NOT after STREQUAL hash)
      file(RELATIVE_PATH name ${_print9_root} ${file})
      execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${name})
      math(EXPR changed "${changed} + 1")
    endif()
  endforeach()
  if(changed EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "no changes")
  endif()
endif()
