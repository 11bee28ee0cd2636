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
#   print9-<version>-source.tar.gz     the files git tracks, as in the tree
# each with a .sha256 file beside it.
include(GNUInstallDirs)

# The modules that ship, in the order the README presents them.
set(PRINT9_RELEASE_MODULES Quellan Vornak Borvik)
set(PRINT9_INSTALL_IMAGEDIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME}/images)
# share/doc/print9: GNUInstallDirs names the folder after the project.
set(PRINT9_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})

set(_print9_images "")
set(_print9_twins "")
foreach(module IN LISTS PRINT9_RELEASE_MODULES)
  list(APPEND _print9_images ${KIT_IMAGE_DIR}/${module}.efi)
  list(APPEND _print9_twins ${KIT_IMAGE_DIR}/debug/${module}.efi)
endforeach()
install(FILES ${_print9_images} ${KIT_IMAGE_DIR}/Quellan.rom DESTINATION ${PRINT9_INSTALL_IMAGEDIR})
install(FILES ${_print9_twins} DESTINATION ${PRINT9_INSTALL_IMAGEDIR}/debug)
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${PRINT9_INSTALL_DOCDIR})
file(GLOB _print9_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${_print9_docs} DESTINATION ${PRINT9_INSTALL_DOCDIR}/docs)
unset(_print9_images)
unset(_print9_twins)
unset(_print9_docs)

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

# The source package holds the files git tracks, as they are in the tree,
# and nothing else: cmake/SourcePackage.cmake, which cpack reads, stages them
# when the package is made (not at configure time, so a file added or
# created since counts as it is then). Outside a git checkout it stops.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/SourcePackage.cmake)
set(CPACK_KIT_SOURCE_DIR ${CMAKE_SOURCE_DIR})

include(CPack)
