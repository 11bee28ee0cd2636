# SPDX-License-Identifier: BSD-2-Clause-Patent
# Toolchain of the firmware build: x86-64 PE32+ EFI images from clang and
# lld-link. The tree configured with this file builds only the kit libraries
# and the modules' images (see efi_module() in Kit.cmake).
#
# The compiler targets x86_64-unknown-windows (COFF objects, Microsoft x64
# calling convention) and runs freestanding: no host headers, no C or C++
# runtime, no exceptions or RTTI, no red zone (interrupt handlers share the
# stack), no stack probes (__chkstk) and no stack protector (both would call
# into a runtime that firmware does not have).

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIT_FIRMWARE ON CACHE BOOL "This tree builds the firmware images" FORCE)

set(KIT_FIRMWARE_TARGET x86_64-unknown-windows)

# Each tool the images need, or one sentence that names it and its Debian
# package, before CMake tries a compiler that is not there.
function(_kit_toolchain_program variable program package)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR "The kit's UEFI toolchain needs ${program}, which is not on the PATH: "
                        "install Debian's ${package} package (scripts/install-deps does).")
  endif()
endfunction()
_kit_toolchain_program(_KIT_CLANG clang clang)
_kit_toolchain_program(_KIT_CLANGXX clang++ clang)
set(CMAKE_C_COMPILER ${_KIT_CLANG})
set(CMAKE_CXX_COMPILER ${_KIT_CLANGXX})
set(CMAKE_ASM_COMPILER ${_KIT_CLANG})
_kit_toolchain_program(CMAKE_AR llvm-ar llvm)
_kit_toolchain_program(CMAKE_RANLIB llvm-ranlib llvm)
_kit_toolchain_program(CMAKE_LINKER lld-link lld)

# There is no runtime to link a test program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The Generic platform gives the compiler no dependency-file flags, so a change
# to a header alone would rebuild no object. Ask clang for make-style depfiles.
foreach(lang C CXX ASM)
  set(CMAKE_DEPFILE_FLAGS_${lang} "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every object is built once, with DWARF: the shipped image is linked without
# /debug (lld-link then drops the debug sections), the debug twin with
# /debug:dwarf, so both carry exactly the same code.
set(_kit_fw_flags
    "--target=${KIT_FIRMWARE_TARGET} -ffreestanding -nostdlibinc -mno-red-zone -mno-stack-arg-probe -fno-stack-protector"
    "-ffunction-sections -fdata-sections -g -gdwarf-4")
string(JOIN " " _kit_fw_flags ${_kit_fw_flags})
set(CMAKE_C_FLAGS_INIT "${_kit_fw_flags}")
# Dynamic initialisers would land in .CRT$XCU, which nothing runs, and exit-time
# destructors would need atexit: both are compile errors here.
set(CMAKE_CXX_FLAGS_INIT
    "${_kit_fw_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wglobal-constructors -Wexit-time-destructors")
# Firmware sources use static functions or named namespaces, never anonymous
# namespaces: this target's mangling names an anonymous namespace by a hash of
# the source file's absolute path, and that name lands in the debug twin's
# DWARF, so the twin would change with the checkout's location.
# images.All.Reproducible builds a copy of the tree at another path to keep it so.
# The assembler applies the first matching prefix map, not the longest, so
# its compilation directory (the build directory, inside the source tree) is
# named explicitly: "build", as the top CMakeLists.txt maps it for C and C++.
set(CMAKE_ASM_FLAGS_INIT "--target=${KIT_FIRMWARE_TARGET} -g -gdwarf-4 -fdebug-compilation-dir=build")
unset(_kit_fw_flags)
# The optimisation level is set by the top CMakeLists.txt (KIT_SIZE_OPTIMIZATION).

# Images are linked by lld-link directly: no default libraries, the module's
# entry-point library provides _ModuleEntryPoint, /Brepro stamps a content
# hash instead of the time. /opt:ref and /opt:icf are given explicitly because
# /debug would otherwise turn them off and the twin's code would differ.
# The image stays relocatable (dynamic base is the default; never /fixed): the
# firmware loads it wherever it finds room. /filealign:32 lays the sections
# out in the file on 32-byte boundaries instead of 512, as firmware images
# usually are; their addresses in memory keep the 4 KiB section alignment.
set(CMAKE_C_LINK_EXECUTABLE
    "<CMAKE_LINKER> /nologo /nodefaultlib /machine:x64 /entry:_ModuleEntryPoint /Brepro /opt:ref /opt:icf /filealign:32 <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_C_LINK_EXECUTABLE}")
