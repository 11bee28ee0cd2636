# SPDX-License-Identifier: BSD-2-Clause-Patent
# The compile options of every tree that builds with the kit: this
# repository's trees, the test-only images' firmware project, and any project
# that finds the installed package (UefiModuleKitConfig.cmake includes this
# file). Include it after project(), with KIT_FIRMWARE set by
# UefiToolchain.cmake for a firmware tree and KIT_SANITIZE chosen for a host
# tree. KIT_SOURCE_ROOT is the folder that paths in assertion reports and
# images are relative to: the top source folder unless a project names another
# (a firmware sub-build gets its host tree's, see kit_firmware_build()).
include_guard(DIRECTORY)
if(NOT KIT_SOURCE_ROOT)
  set(KIT_SOURCE_ROOT ${CMAKE_SOURCE_DIR})
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_compile_options(-Wall -Wextra -Werror)
# Paths in assertion reports and images are relative to the source root,
# never the build machine's, whichever project of the source builds them.
add_compile_options(-ffile-prefix-map=${KIT_SOURCE_ROOT}/=)
# Generated sources (and the debug information's compilation directory) are
# named relative to the build directory, wherever it lies: the longest
# matching prefix wins.
add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}=build)

# Images are built for size and optimised across objects at link time (-flto:
# the objects hold LLVM bitcode, lld-link generates the code), so a module
# keeps only the library code it reaches. Added per compile rather than to the
# cached flags, so a change here reaches existing build trees. The host build
# compiles the print library at the same level (Kit/Library/BasePrintLib), so
# that its tests and benchmark run the code the images ship.
set(KIT_SIZE_OPTIMIZATION -Oz)
if(KIT_FIRMWARE)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${KIT_SIZE_OPTIMIZATION};-flto>")
  # General registers only: the compiler emits no SSE, MMX, AVX or x87
  # instruction. Not every firmware turns that state on before it starts an
  # image (Debian's U-Boot for QEMU leaves SSE off, and the first xmm
  # instruction is an invalid-opcode fault), a driver's code may run in an
  # interrupt handler that saves no vector state, and code that never touches
  # it leaves the firmware's own as it was. The flag also reaches the link-time
  # code generation: each function's bitcode carries it. images.All.GeneralRegistersOnly
  # checks every image (Kit/Tools/general_registers.py).
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-mgeneral-regs-only>")
endif()
if(NOT KIT_FIRMWARE AND KIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
