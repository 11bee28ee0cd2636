# The C++ sources that keep the repository's clang-format style (.clang-format):
# one list for the check (ctest format.Sources.ClangFormat, Tests/CMakeLists.txt) and
# for scripts/format, which applies the style.
#
#   include(FormattedSources)      sets KIT_FORMATTED_SOURCES (absolute paths)
#   cmake -DCLANG_FORMAT=<clang-format> -P cmake/FormattedSources.cmake
#                                  rewrites those files in place
get_filename_component(_kit_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(_kit_formatted_globs
    Kit/*.cpp Kit/*.h
    MdeModulePkg/*.cpp MdeModulePkg/*.h
    AppPkg/*.cpp AppPkg/*.h
    Tests/*.cpp Tests/*.h)
list(TRANSFORM _kit_formatted_globs PREPEND ${_kit_root}/)
if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE KIT_FORMATTED_SOURCES ${_kit_formatted_globs})
else()
  file(GLOB_RECURSE KIT_FORMATTED_SOURCES CONFIGURE_DEPENDS ${_kit_formatted_globs})
endif()
list(SORT KIT_FORMATTED_SOURCES)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT CLANG_FORMAT)
    message(FATAL_ERROR "give -DCLANG_FORMAT=<clang-format>")
  endif()
  execute_process(COMMAND ${CLANG_FORMAT} -i ${KIT_FORMATTED_SOURCES} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CLANG_FORMAT} failed (status ${result})")
  endif()
  list(LENGTH KIT_FORMATTED_SOURCES count)
  message(STATUS "${count} files in the repository's clang-format style")
endif()
