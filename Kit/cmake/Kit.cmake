# SPDX-License-Identifier: BSD-2-Clause-Patent
# The kit's build description functions.
#
#   kit_library(<Name> SOURCES <src>... [CONSTRUCTOR <function>] [DEPENDS <lib>...]
#               [CLASS <class>] [PROTOCOLS <GuidName>...] [ENTRY_POINT])
#     One library instance under Kit/Library/<Name>/. Built for the host or for
#     the firmware, whichever this tree is configured for. CONSTRUCTOR names the
#     instance's constructor, an extern "C"
#       RETURN_STATUS EFIAPI <function>(EFI_HANDLE, EFI_SYSTEM_TABLE *)
#     which each module's start-up calls before its entry function, in the
#     order of the module's libraries. CLASS names the library class the
#     instance implements, where another instance implements it too (e.g.
#     DebugLib); otherwise the instance is its own class. ENTRY_POINT marks a
#     module entry-point library (it defines _ModuleEntryPoint): its objects are
#     linked into the module itself rather than taken from an archive, so that
#     a host-mode module can export that one symbol. PROTOCOLS names the
#     GUIDs (efi_protocol, declared before) that the library's code uses: each
#     gets its definition in a generated source of its own in the library, so
#     that no library source defines a GUID by hand, and a module that lists
#     the same GUID in its own PROTOCOLS keeps its definition (the archive's
#     object is then never pulled in).
#
#   efi_package(<Name> INCLUDES <dir>...)
#     A package of modules above the kit, such as a driver package whose
#     protocols other modules use: an INTERFACE library target <Name> that
#     carries the package's include folders. A module, or a test, that uses
#     the package's headers links it (efi_module's PACKAGES); the kit itself
#     knows of no package.
#
#   efi_protocol(<GuidName> HEADER <header> VALUE <macro> [PACKAGE <package>])
#     A protocol (or other) GUID: the header, relative to an include folder,
#     whose macro <macro> gives its value, and the package that holds the
#     header (none: the kit's own Kit/Include). A module that names
#     <GuidName> in PROTOCOLS gets its own definition
#       EFI_GUID <GuidName> = <macro>;
#     in its generated start-up source, so each image carries its own sixteen
#     bytes and no module source defines a GUID by hand.
#
#   efi_module(<Name> BASE_NAME <name> TYPE <DXE_DRIVER|UEFI_APPLICATION>
#              ENTRY <function> SOURCES <src>... [LIBRARIES <lib>...]
#              [PACKAGES <package>...] [PROTOCOLS <GuidName>...]
#              [INCLUDES <dir>...])
#     One module's description. ENTRY is an extern "C"
#       EFI_STATUS EFIAPI <function>(EFI_HANDLE, EFI_SYSTEM_TABLE *)
#     that the entry-point library calls after the constructors; a shell
#     application with a C main names ENTRY ShellCEntryLib. BASE_NAME becomes
#     gEfiCallerBaseName.
#     The module binds the default library set of its type (below), in this
#     order:
#       DXE_DRIVER        UefiDriverEntryPoint UefiBootServicesTableLib
#                         UefiDebugLibConOut BasePrintLib
#                         UefiMemoryAllocationLib BaseLib BaseMemoryLib
#       UEFI_APPLICATION  UefiApplicationEntryPoint UefiBootServicesTableLib
#                         UefiRuntimeServicesTableLib BaseDebugLibNull
#                         BasePrintLib UefiLib UefiMemoryAllocationLib
#                         BaseLib BaseMemoryLib
#                         and, with ENTRY ShellCEntryLib, ShellCEntryLib LibC
#     LIBRARIES lists only what differs: an instance of a class the set
#     already binds takes that instance's place (BaseDebugLibNull for a silent
#     driver, UefiDebugLibConOut for an application that reports), any other
#     is added at the end.
#     PACKAGES lists the packages (efi_package) whose headers the module
#     includes, PROTOCOLS the GUIDs (efi_protocol) it uses; a GUID of a
#     package needs that package in PACKAGES.
#     Firmware build: ${KIT_IMAGE_DIR}/<Name>.efi, a PE32+ image of the
#     module's subsystem and of the project's version (major.minor in its
#     header), and ${KIT_IMAGE_DIR}/debug/<Name>.efi, the same image with
#     DWARF. CompilerIntrinsicsLib (what the compiler itself calls)
#     is bound to every image.
#     Host build: the SHARED library target <Name>,
#     ${CMAKE_BINARY_DIR}/modules/<Name>.so, exporting only _ModuleEntryPoint
#     (kit_host_module(), below).
#     Either way the target carries KIT_MODULE_TYPE and KIT_BASE_NAME.
#
# At the end of the configure, when every library target, wherever it is
# defined, is known, each module's libraries are bound and it gets a
# generated start-up source, <Name>AutoGen.cpp in its binary directory, that
# defines gEfiCallerBaseName, the GUIDs of PROTOCOLS,
# ProcessLibraryConstructorList() and ProcessModuleEntryPointList() (see
# Kit/Include/AutoGen.h), and its ctest checks.

# This folder, and the kit's own headers, on the path of every kit library
# and module. In this tree the headers are Kit/Include beside this folder; the
# installed package (UefiModuleKitConfig.cmake) names its own include folder
# before it includes this file.
include_guard(GLOBAL)
set(_KIT_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT KIT_INCLUDE_DIRS)
  cmake_path(GET _KIT_CMAKE_DIR PARENT_PATH KIT_INCLUDE_DIRS)
  string(APPEND KIT_INCLUDE_DIRS /Include)
endif()
# The kit's tools (the PE reader, the image checks, the option ROM packer):
# Kit/Tools beside this folder, or the package's own.
if(NOT KIT_TOOLS_DIR)
  get_filename_component(KIT_TOOLS_DIR ${_KIT_CMAKE_DIR}/../Tools ABSOLUTE)
endif()
# Where an installed kit library's consumers find the kit's headers, relative
# to the install prefix.
set(KIT_INSTALL_INCLUDEDIR include/uefi-module-kit)

# The target of a kit library or package named <name>: a target of this
# project of that name (the kit's own tree, or a project's own library), or
# else the installed package's UefiModuleKit::<name>. Empty if neither exists.
function(_kit_target variable name)
  if(TARGET ${name})
    set(${variable} ${name} PARENT_SCOPE)
  elseif(TARGET UefiModuleKit::${name})
    set(${variable} UefiModuleKit::${name} PARENT_SCOPE)
  else()
    set(${variable} "" PARENT_SCOPE)
  endif()
endfunction()

# What a library links for <name>: its target as _kit_target() finds it, or
# else the name itself, for CMake to resolve (a library defined later in this
# project).
function(_kit_link_name variable name)
  _kit_target(target ${name})
  if(NOT target)
    set(target ${name})
  endif()
  set(${variable} ${target} PARENT_SCOPE)
endfunction()

function(efi_package name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "INCLUDES")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_INCLUDES)
    message(FATAL_ERROR "efi_package(${name}) needs INCLUDES <dir>... and nothing else")
  endif()
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${ARG_INCLUDES})
  set_property(TARGET ${name} PROPERTY KIT_PACKAGE ${name})
endfunction()

function(efi_protocol guid)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "HEADER;VALUE;PACKAGE" "")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_HEADER OR NOT ARG_VALUE)
    message(FATAL_ERROR "efi_protocol(${guid}) needs HEADER <header> VALUE <macro> [PACKAGE <package>]")
  endif()
  if(NOT guid MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" OR NOT ARG_VALUE MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "efi_protocol(${guid}): the GUID's name and VALUE must be C names")
  endif()
  get_property(known GLOBAL PROPERTY KIT_PROTOCOL_${guid}_HEADER SET)
  if(known)
    message(FATAL_ERROR "efi_protocol(${guid}) is declared twice")
  endif()
  set_property(GLOBAL PROPERTY KIT_PROTOCOL_${guid}_HEADER ${ARG_HEADER})
  set_property(GLOBAL PROPERTY KIT_PROTOCOL_${guid}_VALUE ${ARG_VALUE})
  set_property(GLOBAL PROPERTY KIT_PROTOCOL_${guid}_PACKAGE "${ARG_PACKAGE}")
endfunction()

function(kit_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "ENTRY_POINT" "CONSTRUCTOR;CLASS" "SOURCES;DEPENDS;PROTOCOLS")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_SOURCES)
    message(FATAL_ERROR "kit_library(${name}) needs SOURCES <src>... and takes CONSTRUCTOR, CLASS, DEPENDS, "
                        "PROTOCOLS and ENTRY_POINT, not ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(guid_sources "")
  set(guid_packages "")
  foreach(guid IN LISTS ARG_PROTOCOLS)
    get_property(known GLOBAL PROPERTY KIT_PROTOCOL_${guid}_HEADER SET)
    if(NOT known)
      message(FATAL_ERROR "kit_library(${name}): protocol ${guid} is not declared (efi_protocol, before the library)")
    endif()
    get_property(header GLOBAL PROPERTY KIT_PROTOCOL_${guid}_HEADER)
    get_property(value GLOBAL PROPERTY KIT_PROTOCOL_${guid}_VALUE)
    get_property(package GLOBAL PROPERTY KIT_PROTOCOL_${guid}_PACKAGE)
    set(guid_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_${guid}.cpp)
    file(CONFIGURE OUTPUT ${guid_source} @ONLY CONTENT
"// ${guid} for library ${name}, generated by kit_library(): do not edit.
#include <${header}>

extern \"C\" {
EFI_GUID ${guid} = ${value};
}
")
    list(APPEND guid_sources ${guid_source})
    if(package)
      list(APPEND guid_packages ${package})
    endif()
  endforeach()
  if(ARG_ENTRY_POINT)
    add_library(${name} OBJECT ${ARG_SOURCES} ${guid_sources})
  else()
    add_library(${name} STATIC ${ARG_SOURCES} ${guid_sources})
  endif()
  foreach(package IN LISTS guid_packages)
    _kit_link_name(target ${package})
    target_link_libraries(${name} PRIVATE ${target})
  endforeach()
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${KIT_INCLUDE_DIRS}>
                                            $<INSTALL_INTERFACE:${KIT_INSTALL_INCLUDEDIR}>)
  if(NOT KIT_FIRMWARE)
    # Host-mode modules are shared objects: their libraries must be PIC, and
    # nothing of a library is exported from a module.
    set_target_properties(${name} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endif()
  # A library of the installed kit is UefiModuleKit::<Name>.
  foreach(dependency IN LISTS ARG_DEPENDS)
    _kit_link_name(target ${dependency})
    target_link_libraries(${name} PUBLIC ${target})
  endforeach()
  if(ARG_CONSTRUCTOR)
    set_property(TARGET ${name} PROPERTY KIT_CONSTRUCTOR ${ARG_CONSTRUCTOR})
  endif()
  if(NOT ARG_CLASS)
    set(ARG_CLASS ${name})
  endif()
  set_property(TARGET ${name} PROPERTY KIT_CLASS ${ARG_CLASS})
  # An exported library keeps what binding it needs.
  set_property(TARGET ${name} PROPERTY EXPORT_PROPERTIES KIT_CONSTRUCTOR KIT_CLASS)
endfunction()

set(_KIT_SUBSYSTEM_DXE_DRIVER efi_boot_service_driver)
set(_KIT_SUBSYSTEM_UEFI_APPLICATION efi_application)
set(_KIT_IMAGE_SUBSYSTEM_DXE_DRIVER IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER)
set(_KIT_IMAGE_SUBSYSTEM_UEFI_APPLICATION IMAGE_SUBSYSTEM_EFI_APPLICATION)

# The default library set of each module type, in binding order (constructors
# run in this order): the driver reports failed checks on the console, the
# applications' checks are silent.
set(_KIT_LIBRARIES_DXE_DRIVER
    UefiDriverEntryPoint UefiBootServicesTableLib UefiDebugLibConOut BasePrintLib
    UefiMemoryAllocationLib BaseLib BaseMemoryLib)
set(_KIT_LIBRARIES_UEFI_APPLICATION
    UefiApplicationEntryPoint UefiBootServicesTableLib UefiRuntimeServicesTableLib BaseDebugLibNull
    BasePrintLib UefiLib UefiMemoryAllocationLib BaseLib BaseMemoryLib)
# A shell application's entry is the shell's C start-up, which calls the C
# library's ShellAppMain, which calls main.
set(_KIT_LIBRARIES_SHELL_APPLICATION ShellCEntryLib LibC)

if(NOT KIT_FIRMWARE)
  find_program(KIT_NM NAMES llvm-nm nm REQUIRED)
else()
  if(NOT KIT_IMAGE_DIR)
    set(KIT_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
  endif()
  # The firmware tree lists a check of every image it builds in this file,
  # which the host tree's ctest includes (FirmwareBuild.cmake): the kit's
  # check_image.py, which reads the image and its debug twin with the kit's PE
  # reader (Kit/Tools/ in this tree, KIT_TOOLS_DIR in the installed package).
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(KIT_IMAGE_TESTS ${CMAKE_BINARY_DIR}/KitImageTests.cmake)
  file(WRITE ${KIT_IMAGE_TESTS} "# The image checks of this firmware tree, written by efi_module(): do not edit.\n")
endif()

function(efi_module name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "BASE_NAME;TYPE;ENTRY" "SOURCES;LIBRARIES;PACKAGES;PROTOCOLS;INCLUDES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "efi_module(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required BASE_NAME TYPE ENTRY SOURCES)
    if(NOT ARG_${required})
      message(FATAL_ERROR "efi_module(${name}): ${required} is required")
    endif()
  endforeach()
  if(NOT DEFINED _KIT_SUBSYSTEM_${ARG_TYPE})
    message(FATAL_ERROR "efi_module(${name}): TYPE must be DXE_DRIVER or UEFI_APPLICATION, not ${ARG_TYPE}")
  endif()
  # BASE_NAME is the module's name in its reports (gEfiCallerBaseName) and
  # in the names made from it, so it keeps to a C name: a letter or _ first.
  if(NOT ARG_BASE_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "efi_module(${name}): BASE_NAME '${ARG_BASE_NAME}' must be a C name: a letter or _, "
                        "then letters, digits and _")
  endif()
  if(NOT ARG_ENTRY MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "efi_module(${name}): ENTRY '${ARG_ENTRY}' is not a function name")
  endif()

  set(defaults ${_KIT_LIBRARIES_${ARG_TYPE}})
  if(ARG_TYPE STREQUAL "UEFI_APPLICATION" AND ARG_ENTRY STREQUAL "ShellCEntryLib")
    list(APPEND defaults ${_KIT_LIBRARIES_SHELL_APPLICATION})
  endif()
  set(autogen ${CMAKE_CURRENT_BINARY_DIR}/${name}AutoGen.cpp)
  set(properties
    KIT_MODULE_TYPE ${ARG_TYPE}
    KIT_BASE_NAME ${ARG_BASE_NAME}
    KIT_ENTRY ${ARG_ENTRY}
    KIT_AUTOGEN_SOURCE ${autogen})

  if(KIT_FIRMWARE)
    # One set of objects, two links: the shipped image and its debug twin.
    add_library(${name}_objects OBJECT ${ARG_SOURCES} ${autogen})
    target_include_directories(${name}_objects PRIVATE ${KIT_INCLUDE_DIRS} ${ARG_INCLUDES})
    # The image's version in its PE header (MajorImageVersion and
    # MinorImageVersion): the project's major and minor number.
    set(image_options /subsystem:${_KIT_SUBSYSTEM_${ARG_TYPE}}
        /version:${CMAKE_PROJECT_VERSION_MAJOR}.${CMAKE_PROJECT_VERSION_MINOR})

    add_executable(${name} $<TARGET_OBJECTS:${name}_objects>)
    target_link_options(${name} PRIVATE ${image_options})
    set_target_properties(${name} PROPERTIES
      ${properties}
      SUFFIX .efi
      RUNTIME_OUTPUT_DIRECTORY ${KIT_IMAGE_DIR})

    add_executable(${name}_debug $<TARGET_OBJECTS:${name}_objects>)
    target_link_options(${name}_debug PRIVATE ${image_options} /debug:dwarf)
    set_target_properties(${name}_debug PROPERTIES
      OUTPUT_NAME ${name}
      SUFFIX .efi
      RUNTIME_OUTPUT_DIRECTORY ${KIT_IMAGE_DIR}/debug)
  else()
    kit_host_module(${name} SOURCES ${ARG_SOURCES} ${autogen})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    set_target_properties(${name} PROPERTIES ${properties})
  endif()

  set_property(TARGET ${name} PROPERTY KIT_DEFAULT_LIBRARIES ${defaults})
  set_property(TARGET ${name} PROPERTY KIT_LISTED_LIBRARIES ${ARG_LIBRARIES})
  set_property(TARGET ${name} PROPERTY KIT_PACKAGES ${ARG_PACKAGES})
  set_property(TARGET ${name} PROPERTY KIT_PROTOCOLS ${ARG_PROTOCOLS})
  # A deferred call evaluates its arguments when it runs: bind the name now.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _kit_finish_module [[${name}]])")
endfunction()

# Host build: the shared object <name> of a host-mode module, built from
# SOURCES (which define _ModuleEntryPoint) with the kit's headers, as
# ${CMAKE_BINARY_DIR}/modules/<name>.so. Only _ModuleEntryPoint leaves the
# module: its own code is hidden, the kit archives' symbols are not exported,
# and the module binds its own definitions first, so every loaded module has
# globals of its own. efi_module() builds every module so; a test module that
# is not one (the simulator's probe) calls this itself.
function(kit_host_module name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_NAME" "SOURCES")
  if(KIT_FIRMWARE OR ARG_UNPARSED_ARGUMENTS OR NOT ARG_SOURCES)
    message(FATAL_ERROR "kit_host_module(${name}) needs SOURCES <src>... [OUTPUT_NAME <name>], in a host tree")
  endif()
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${name})
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${KIT_INCLUDE_DIRS})
  target_link_options(${name} PRIVATE
    -Wl,--exclude-libs,ALL
    -Wl,-Bsymbolic
    -Wl,--version-script=${_KIT_CMAKE_DIR}/HostModule.map)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX .so
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${_KIT_CMAKE_DIR}/HostModule.map)
endfunction()

# Runs at the end of the configure for each module: binds its libraries, writes
# its start-up source and registers its checks.
function(_kit_finish_module name)
  _kit_bind_packages(${name})
  _kit_bind_libraries(${name})
  _kit_write_autogen(${name})
  _kit_add_module_tests(${name})
endfunction()

# Links the module's packages, and checks that each of its GUIDs is declared
# and, if a package's, that the module lists that package.
function(_kit_bind_packages name)
  get_property(packages TARGET ${name} PROPERTY KIT_PACKAGES)
  get_property(protocols TARGET ${name} PROPERTY KIT_PROTOCOLS)
  set(package_targets "")
  foreach(package IN LISTS packages)
    _kit_target(target ${package})
    if(NOT target)
      message(FATAL_ERROR "efi_module(${name}): package ${package} is not defined")
    endif()
    get_target_property(is_package ${target} KIT_PACKAGE)
    if(NOT is_package)
      message(FATAL_ERROR "efi_module(${name}): ${package} is not a package (efi_package)")
    endif()
    list(APPEND package_targets ${target})
  endforeach()
  foreach(guid IN LISTS protocols)
    get_property(known GLOBAL PROPERTY KIT_PROTOCOL_${guid}_HEADER SET)
    if(NOT known)
      message(FATAL_ERROR "efi_module(${name}): protocol ${guid} is not declared (efi_protocol)")
    endif()
    get_property(package GLOBAL PROPERTY KIT_PROTOCOL_${guid}_PACKAGE)
    if(package AND NOT package IN_LIST packages)
      message(FATAL_ERROR "efi_module(${name}): protocol ${guid} is package ${package}'s: list ${package} in PACKAGES")
    endif()
  endforeach()
  if(package_targets)
    if(KIT_FIRMWARE)
      target_link_libraries(${name}_objects PRIVATE ${package_targets})
    else()
      target_link_libraries(${name} PRIVATE ${package_targets})
    endif()
  endif()
endfunction()

# The module's default library set with the listed libraries applied: a listed
# instance of a class the set binds takes its place, any other comes last.
# Links the result (and, in images, CompilerIntrinsicsLib) and records it in
# KIT_LIBRARIES.
function(_kit_bind_libraries name)
  get_target_property(libraries ${name} KIT_DEFAULT_LIBRARIES)
  get_target_property(listed ${name} KIT_LISTED_LIBRARIES)
  if(NOT listed)
    set(listed "")
  endif()
  set(classes "")
  foreach(list_name libraries listed)
    set(targets "")
    foreach(library IN LISTS ${list_name})
      _kit_target(target ${library})
      if(NOT target)
        message(FATAL_ERROR "efi_module(${name}): library ${library} is not defined")
      endif()
      list(APPEND targets ${target})
    endforeach()
    set(${list_name} ${targets})
  endforeach()
  foreach(library IN LISTS libraries)
    get_target_property(class ${library} KIT_CLASS)
    list(APPEND classes ${class})
  endforeach()
  set(listed_classes "")
  foreach(library IN LISTS listed)
    get_target_property(class ${library} KIT_CLASS)
    if(class IN_LIST listed_classes)
      message(FATAL_ERROR "efi_module(${name}): LIBRARIES names two instances of ${class}")
    endif()
    list(APPEND listed_classes ${class})
    list(FIND classes ${class} index)
    if(index EQUAL -1)
      list(APPEND libraries ${library})
      list(APPEND classes ${class})
    else()
      list(REMOVE_AT libraries ${index})
      list(INSERT libraries ${index} ${library})
    endif()
  endforeach()
  _kit_target(intrinsics CompilerIntrinsicsLib)
  if(KIT_FIRMWARE AND NOT intrinsics IN_LIST libraries)
    list(APPEND libraries ${intrinsics})
  endif()

  if(KIT_FIRMWARE)
    foreach(target ${name}_objects ${name} ${name}_debug)
      target_link_libraries(${target} PRIVATE ${libraries})
    endforeach()
  else()
    target_link_libraries(${name} PRIVATE ${libraries})
  endif()
  set_property(TARGET ${name} PROPERTY KIT_LIBRARIES ${libraries})
endfunction()

# Writes a module's start-up source from the properties efi_module() recorded
# and the libraries it binds.
function(_kit_write_autogen name)
  get_target_property(base_name ${name} KIT_BASE_NAME)
  get_target_property(entry ${name} KIT_ENTRY)
  get_target_property(libraries ${name} KIT_LIBRARIES)
  get_target_property(autogen ${name} KIT_AUTOGEN_SOURCE)
  get_property(protocols TARGET ${name} PROPERTY KIT_PROTOCOLS)

  # Each GUID the module uses, defined here from its header's macro.
  set(guid_headers "")
  set(guids "")
  foreach(guid IN LISTS protocols)
    get_property(header GLOBAL PROPERTY KIT_PROTOCOL_${guid}_HEADER)
    get_property(value GLOBAL PROPERTY KIT_PROTOCOL_${guid}_VALUE)
    if(NOT "#include <${header}>\n" IN_LIST guid_headers)
      list(APPEND guid_headers "#include <${header}>\n")
    endif()
    string(APPEND guids "EFI_GUID ${guid} = ${value};\n")
  endforeach()
  list(JOIN guid_headers "" guid_headers)
  if(guids)
    set(guids "\n${guids}")
  endif()

  set(declarations "")
  set(calls "")
  foreach(library IN LISTS libraries)
    get_target_property(constructor ${library} KIT_CONSTRUCTOR)
    if(constructor)
      string(APPEND declarations
        "RETURN_STATUS EFIAPI ${constructor}(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);\n")
      string(APPEND calls
        "  Status = ${constructor}(ImageHandle, SystemTable);\n"
        "  ASSERT_EFI_ERROR (Status);\n")
    endif()
  endforeach()
  if(calls)
    set(constructor_body "  EFI_STATUS Status;\n\n${calls}")
  else()
    set(constructor_body "  (VOID)ImageHandle;\n  (VOID)SystemTable;\n")
  endif()

  file(CONFIGURE OUTPUT ${autogen} @ONLY CONTENT
"// Start-up of module ${name}, generated by efi_module(): do not edit.
#include <AutoGen.h>
#include <Library/DebugLib.h>
${guid_headers}
extern \"C\" {
CONST CHAR8 gEfiCallerBaseName[] = \"${base_name}\";
${guids}
${declarations}EFI_STATUS EFIAPI ${entry}(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

VOID EFIAPI ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
${constructor_body}}

EFI_STATUS EFIAPI ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ${entry}(ImageHandle, SystemTable);
}
}
")
endfunction()

# Registers the ctest checks of a module's build products.
function(_kit_add_module_tests name)
  # Host build: ctest modules.<Name>.Exports checks what the module exports
  # (this runs in the top directory, after enable_testing()).
  if(NOT KIT_FIRMWARE)
    add_test(NAME modules.${name}.Exports
      COMMAND ${CMAKE_COMMAND} -DNM=${KIT_NM} -DMODULE=$<TARGET_FILE:${name}>
              -P ${_KIT_CMAKE_DIR}/CheckModuleExports.cmake)
    set_tests_properties(modules.${name}.Exports PROPERTIES LABELS modules TIMEOUT 30)
  else()
    # Firmware build: the ctest images.<Name>.Headers for each image,
    # deliverable or test-only, and its debug twin.
    get_target_property(type ${name} KIT_MODULE_TYPE)
    file(APPEND ${KIT_IMAGE_TESTS}
      "add_test([[images.${name}.Headers]] [[${Python3_EXECUTABLE}]] [[${KIT_TOOLS_DIR}/check_image.py]]"
      " --image [[${KIT_IMAGE_DIR}/${name}.efi]] --twin [[${KIT_IMAGE_DIR}/debug/${name}.efi]]"
      " --subsystem [[${_KIT_IMAGE_SUBSYSTEM_${type}}]] --version [[${CMAKE_PROJECT_VERSION}]])\n"
      "set_tests_properties([[images.${name}.Headers]] PROPERTIES LABELS images TIMEOUT 60)\n")
  endif()
endfunction()
