# The kit's build description functions.
#
#   kit_library(<Name> SOURCES <src>... [CONSTRUCTOR <function>] [DEPENDS <lib>...])
#     One library instance under Kit/Library/<Name>/. Built for the host or for
#     the firmware, whichever this tree is configured for. CONSTRUCTOR names the
#     instance's constructor, which each module's start-up calls before its
#     entry function, in the order the module lists its libraries.
#
#   efi_module(<Name> BASE_NAME <name> TYPE <DXE_DRIVER|UEFI_APPLICATION>
#              ENTRY <function> SOURCES <src>... LIBRARIES <lib>...)
#     One module's description. In the firmware build it gives <Name>.efi, a
#     PE32+ image; in the host build a shared object that the simulator loads
#     and starts like an image. BASE_NAME becomes gEfiCallerBaseName.

set(KIT_INCLUDE_DIRS
    ${CMAKE_SOURCE_DIR}/Kit/Include
    ${CMAKE_SOURCE_DIR}/MdeModulePkg/Include)

function(kit_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "CONSTRUCTOR" "SOURCES;DEPENDS")
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${KIT_INCLUDE_DIRS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
  if(ARG_CONSTRUCTOR)
    set_property(TARGET ${name} PROPERTY KIT_CONSTRUCTOR ${ARG_CONSTRUCTOR})
  endif()
endfunction()
