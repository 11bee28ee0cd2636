# SPDX-License-Identifier: BSD-2-Clause-Patent
# CPack's project configuration file (CPACK_PROJECT_CONFIG_FILE, set by
# cmake/Release.cmake), read by cpack once for each package generator it runs:
#
#   the source package   cmake/SourcePackage.cmake stages the files git tracks;
#   TGZ                  one tree of what a plain install gives: the default
#                        component, never Development (EXCLUDE_FROM_ALL);
#   DEB                  one package of each component in
#                        CPACK_PRINT9_DEBIAN_COMPONENTS, under /usr.
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME)
  include("${CPACK_PRINT9_CMAKE_DIR}/SourcePackage.cmake")
  return()
endif()

if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
elseif(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${CPACK_PRINT9_DEBIAN_COMPONENTS})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Each package's description starts with its own summary line; CPack would
  # put the project's summary in front of it.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  # The files' times in the package: SOURCE_DATE_EPOCH if the caller sets
  # it, else the time of the source tree's last commit, so that two packages
  # of one commit are the same bytes. Outside a checkout CPack takes the time
  # of day.
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${CPACK_PRINT9_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE _print9_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _print9_status ERROR_QUIET)
    if(_print9_status EQUAL 0 AND _print9_epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${_print9_epoch}")
    endif()
    unset(_print9_epoch)
    unset(_print9_status)
  endif()
endif()
