# SPDX-License-Identifier: BSD-2-Clause-Patent
# ctest -P script: configures Project/ once with the modules that must bind
# their libraries, packages and GUIDs as listed there, then once per case that must fail, with
# the message that case must give.
#   -DSOURCE=<this folder> -DKIT_CMAKE_DIR=<cmake/ of the kit> -DWORK=<scratch>
#   -DGENERATOR=<CMake generator> -DCXX=<C++ compiler>
# Each run configures in a folder of its own in WORK: two test runs at once
# on one build never share one.
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND mktemp -d ${WORK}/run-XXXXXX OUTPUT_VARIABLE WORK OUTPUT_STRIP_TRAILING_WHITESPACE)

function(configure case result_variable output_variable)
  file(REMOVE_RECURSE ${WORK}/${case})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/Project -B ${WORK}/${case} -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX} -DKIT_CMAKE_DIR=${KIT_CMAKE_DIR} -DCASE=${case}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result_variable} ${result} PARENT_SCOPE)
  set(${output_variable} "${out}" PARENT_SCOPE)
endfunction()

configure(None result out)
if(NOT result EQUAL 0 OR NOT out MATCHES "every module binds its libraries, packages and GUIDs")
  message(FATAL_ERROR "the modules' libraries:\n${out}")
endif()

foreach(failing
    "TwoDebugLibs|efi_module\\(TwoDebugLibs\\): LIBRARIES names two instances of DebugLib"
    "UnknownLibrary|efi_module\\(UnknownLibrary\\): library NoSuchLib is not defined"
    "UnknownPackage|efi_module\\(UnknownPackage\\): package NoSuchPkg is not defined"
    "LibraryAsPackage|efi_module\\(LibraryAsPackage\\): BaseLib is not a package \\(efi_package\\)"
    "UnknownProtocol|efi_module\\(UnknownProtocol\\): protocol gNoSuchGuid is not declared \\(efi_protocol\\)"
    "PackageNotListed|efi_module\\(PackageNotListed\\): protocol gPkgProtocolGuid is package Pkg's: list Pkg in PACKAGES"
    "ProtocolTwice|efi_protocol\\(gKitProtocolGuid\\) is declared twice"
    "LibraryProtocolUnknown|kit_library\\(LibraryProtocolUnknown\\): protocol gNoSuchGuid is not declared"
    "PackageWithoutIncludes|efi_package\\(PackageWithoutIncludes\\) needs INCLUDES <dir>\\.\\.\\. and nothing else"
    "BaseNameDigitFirst|efi_module\\(BaseNameDigitFirst\\): BASE_NAME '9lives' must be a C name"
    "BaseNameDash|efi_module\\(BaseNameDash\\): BASE_NAME 'my-module' must be a C name"
    "BaseNameEmpty|efi_module\\(BaseNameEmpty\\): BASE_NAME is required")
  string(REPLACE "|" ";" fields "${failing}")
  list(GET fields 0 case)
  list(GET fields 1 message)
  configure(${case} result out)
  # CMake wraps a long message at its spaces.
  string(REGEX REPLACE "[ \n]+" " " message_text "${out}")
  if(result EQUAL 0 OR NOT message_text MATCHES "${message}")
    message(FATAL_ERROR "${case} must fail the configure with '${message}':\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
