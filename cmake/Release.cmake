# SPDX-License-Identifier: BSD-2-Clause-Patent
# What `cmake --install` puts where, and the two packages CPack makes of it.
# Included by both trees: the host tree installs what its firmware sub-build
# wrote into KIT_IMAGE_DIR, a firmware tree configured on its own (the preset
# "images") what it built itself. Only the shipped modules are installed, never
# the test-only images. The layout, under the install prefix (GNUInstallDirs'
# DATADIR and DATAROOTDIR, "share" by default):
#
#   share/print9/images/         Quellan.efi Vornak.efi Borvik.efi Quellan.rom
#   share/print9/images/debug/   the debug twins: Quellan.efi Vornak.efi Borvik.efi
#   share/doc/print9/            README.md CHANGELOG.md LICENSE
#   share/doc/print9/docs/       docs/*.md
#
# The images folder mirrors build/images, so that the commands that take an
# image folder read an installed one too. Tests/Release checks the layout.
#
# Packages (cmake --build <build> --target package package_source):
#   print9-<version>-uefi-x64.tar.gz   the installed layout, under one folder
#   print9-<version>-source.tar.gz     the source tree without build folders,
#                                      .git or .cache
# each with a .sha256 file beside it.
include(GNUInstallDirs)

# The modules that ship, in the order the README presents them.
set(KIT_RELEASE_MODULES Quellan Vornak Borvik)
set(KIT_INSTALL_IMAGEDIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME}/images)
# share/doc/print9: GNUInstallDirs names the folder after the project.
set(KIT_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})

set(_kit_images "")
set(_kit_twins "")
foreach(module IN LISTS KIT_RELEASE_MODULES)
  list(APPEND _kit_images ${KIT_IMAGE_DIR}/${module}.efi)
  list(APPEND _kit_twins ${KIT_IMAGE_DIR}/debug/${module}.efi)
endforeach()
install(FILES ${_kit_images} ${KIT_IMAGE_DIR}/Quellan.rom DESTINATION ${KIT_INSTALL_IMAGEDIR})
install(FILES ${_kit_twins} DESTINATION ${KIT_INSTALL_IMAGEDIR}/debug)
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${KIT_INSTALL_DOCDIR})
file(GLOB _kit_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${_kit_docs} DESTINATION ${KIT_INSTALL_DOCDIR}/docs)
unset(_kit_images)
unset(_kit_twins)
unset(_kit_docs)

# The images are the same whatever the build machine: the binary package is
# named for the firmware it runs on, not for the host.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The Print9 authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-uefi-x64)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-source)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The values reach CPack's configuration as written (the ignore patterns are
# regular expressions with backslashes).
set(CPACK_VERBATIM_VARIABLES ON)

# The source package holds the tree as a checkout has it: not the build
# folders at its top (build/, build-report/, build-images/, as .gitignore
# has them), nor this build folder wherever it lies inside the tree, nor
# .git (a folder, or a file in a worktree), .cache or Python's bytecode.
# CPack matches the patterns against absolute paths: the source folder's
# own path is escaped, so that a "build" or "." in it matters not.
string(REGEX REPLACE "([][+.*()^$?|\\\\{}])" "\\\\\\1" _kit_source "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "([][+.*()^$?|\\\\{}])" "\\\\\\1" _kit_binary "${CMAKE_BINARY_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
    "^${_kit_source}/build[^/]*/"
    "^${_kit_source}/\\.git(/|$)"
    "^${_kit_source}/\\.cache/"
    "^${_kit_source}/(.*/)?__pycache__/")
if(NOT CMAKE_BINARY_DIR STREQUAL CMAKE_SOURCE_DIR)
  list(APPEND CPACK_SOURCE_IGNORE_FILES "^${_kit_binary}/")
endif()
unset(_kit_source)
unset(_kit_binary)

include(CPack)
