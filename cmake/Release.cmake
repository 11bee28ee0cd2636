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
#   print9-<version>-source.tar.gz     the files of the last commit (HEAD)
#   print9-images_<version>_all.deb    the same layout under /usr (Debian)
#   uefi-module-kit-dev_<version>_<arch>.deb
#                                      the component Development under /usr
# each with a .sha256 file beside it. The Debian packages are made when
# dpkg-deb is there; a firmware tree configured on its own (the preset
# "images") makes only the first, as it has no host libraries.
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
# The tar.gz holds what a plain install gives, the default component alone
# (Development is EXCLUDE_FROM_ALL); the DEB generator makes one package of
# each component (cmake/CPackProject.cmake sets the two apart).
set(CPACK_GENERATOR TGZ)
find_program(PRINT9_DPKG_DEB dpkg-deb)
if(PRINT9_DPKG_DEB)
  list(APPEND CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-uefi-x64)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-source)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The values reach CPack's configuration as written (the ignore patterns are
# regular expressions with backslashes).
set(CPACK_VERBATIM_VARIABLES ON)

# The source package holds the files of the checkout's last commit, as git
# archive gives them, and nothing else: cmake/SourcePackage.cmake, which
# cpack reads (through cmake/CPackProject.cmake), stages them when the
# package is made (not at configure time, so a commit made since counts).
# Outside a git checkout, or before its first commit, it stops.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)
set(CPACK_PRINT9_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_PRINT9_SOURCE_DIR ${CMAKE_SOURCE_DIR})

# The Debian packages, installed under /usr. The images are firmware data,
# the same on every host: architecture all. The kit's package holds host
# libraries: the host's architecture, which CPack asks dpkg for. Its Depends
# are what a project that uses the kit runs: the compilers and linkers, the
# sanitizer runtimes the host libraries were built with, CMake, GoogleTest
# for the simulator, Python for the rig and QEMU, OVMF and swtpm for its
# boots; U-Boot and Bochs are the rig's other firmware and emulator.
if(KIT_FIRMWARE)
  set(CPACK_PRINT9_DEBIAN_COMPONENTS Unspecified)
else()
  set(CPACK_PRINT9_DEBIAN_COMPONENTS Unspecified Development)
endif()
set(PRINT9_PACKAGE_MAINTAINER "The Print9 authors <print9@maintainers.invalid>" CACHE STRING
    "The Maintainer field of the Debian packages: a name and an address")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PRINT9_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME print9-images)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "Print9 UEFI images: a driver and two applications
Quellan, a boot-service driver that publishes the Print9Protocol interface
and counts the interrupts on vector 65; Vornak, a UEFI Shell application
that shows the counter; Borvik, an application that raises the interrupt.
x86-64 PE32+ images for a UEFI firmware, in /usr/share/print9/images, with
Quellan as a PCI expansion ROM, the images' debug twins and the documents.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME uefi-module-kit-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "clang, lld, llvm, libclang-rt-dev, cmake, python3, libgtest-dev, qemu-system-x86, ovmf, swtpm")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "u-boot-qemu, bochs")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "UefiModuleKit: build UEFI modules in C++20, test and boot them
The CMake package UefiModuleKit (find_package(UefiModuleKit)): the functions
that build x86-64 UEFI drivers and applications into PE32+ images with clang
and lld-link, the kit's headers and libraries for images and for the host, a
firmware simulator that runs the same modules as shared objects under
GoogleTest, and the rig that boots images on OVMF under QEMU (uefi-kit-run).")

include(CPack)
