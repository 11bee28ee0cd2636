# SPDX-License-Identifier: BSD-2-Clause-Patent
# ctest -P script: a firmware image is what a loader and a shipped product
# need, read with LLVM's own tools.
#   -DREADOBJ=<llvm-readobj> -DNM=<llvm-nm> -DOBJDUMP=<llvm-objdump>
#   -DIMAGE=<path of the .efi> -DDEBUG_IMAGE=<its debug twin>
#   -DSUBSYSTEM=<IMAGE_SUBSYSTEM_...> -DVERSION=<the project's version, X.Y.Z>
#
# The shipped image: x86-64 PE32+ of the module's subsystem and of the
# project's version (MajorImageVersion X, MinorImageVersion Y), relocatable
# (dynamic base, relocations not stripped), importing nothing, without symbols
# or debug sections. Its debug directory may hold only the entry lld-link /Brepro
# writes (type Repro: no data, its time stamp field is the content hash);
# anything else, such as a CodeView entry naming a debug file, fails.
# The entry point: AddressOfEntryPoint is _ModuleEntryPoint as the debug
# twin's symbol table places it, and the twin carries the same code at the same
# address, so that symbol holds for the shipped image too.
#
# What the header promises the firmware, in the image and in its twin: NX_COMPAT
# tells it that the image never writes its own code and never runs data, so
# that it may map code read-only and everything else non-executable. That only
# works page by page, so the image must let it: SectionAlignment is 4096 (one
# page; a smaller alignment puts code and data in one page), no section is both
# writable and executable, only code sections are executable, and the entry
# point lies in an executable section. lld-link's defaults give all of it; a
# linker flag (/section:.text,rwe, /nxcompat:no, /align:512) would change it
# without any other test noticing.
set(failures "")

function(run_tool output)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed: ${errors}")
  endif()
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

# Header field <field> of readobj output <text>, e.g. "AddressOfEntryPoint".
function(header_field output text field)
  if(NOT text MATCHES "\n *${field}: ([^\n]*)\n")
    message(FATAL_ERROR "${IMAGE}: no ${field} in the headers")
  endif()
  set(${output} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The hexadecimal dump of one section's bytes, without the file name line.
function(section_bytes output image section)
  run_tool(dump ${OBJDUMP} -s -j ${section} ${image})
  string(FIND "${dump}" "Contents of section" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${image} has no ${section} section")
  endif()
  string(SUBSTRING "${dump}" ${at} -1 dump)
  set(${output} "${dump}" PARENT_SCOPE)
endfunction()

run_tool(headers ${READOBJ} --file-headers --sections --coff-debug-directory ${IMAGE})
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)(\\.[0-9]+)?$")
  message(FATAL_ERROR "VERSION '${VERSION}' is not a version X.Y.Z")
endif()
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})

# The promises of the header (see the top) in readobj output <text> of
# --file-headers --sections; <label> names the file in the failures.
function(check_promises text label)
  set(found "")
  header_field(alignment "${text}" SectionAlignment)
  if(NOT alignment EQUAL 4096)
    string(APPEND found "  ${label}: SectionAlignment ${alignment}, not 4096: code and data could share a page\n")
  endif()
  string(FIND "${text}" "IMAGE_DLL_CHARACTERISTICS_NX_COMPAT " at)
  if(at EQUAL -1)
    string(APPEND found "  ${label}: no IMAGE_DLL_CHARACTERISTICS_NX_COMPAT: the firmware may not map data non-executable\n")
  endif()
  header_field(entry "${text}" AddressOfEntryPoint)
  # Compared as decimal numbers, named in hexadecimal.
  math(EXPR entry_at "${entry}")
  math(EXPR entry "${entry}" OUTPUT_FORMAT HEXADECIMAL)
  set(entry_section "")
  # readobj's "Section { ... }" blocks hold no brace of their own.
  string(REGEX MATCHALL "\n *Section {[^}]*}" sections "${text}")
  foreach(section IN LISTS sections)
    string(REGEX MATCH "\n *Name: ([^ \n]*)" _ "${section}")
    set(name "${CMAKE_MATCH_1}")
    string(REGEX MATCH "\n *VirtualAddress: (0x[0-9A-Fa-f]+)" _ "${section}")
    set(start "${CMAKE_MATCH_1}")
    string(REGEX MATCH "\n *VirtualSize: (0x[0-9A-Fa-f]+)" _ "${section}")
    set(size "${CMAKE_MATCH_1}")
    if(NOT section MATCHES "\n *Characteristics \\[ \\((0x[0-9A-Fa-f]+)\\)" OR start STREQUAL "" OR size STREQUAL "")
      message(FATAL_ERROR "${label}: cannot read section ${name} in the headers")
    endif()
    set(flags "${CMAKE_MATCH_1}")
    # IMAGE_SCN_CNT_CODE 0x20, IMAGE_SCN_MEM_EXECUTE 0x20000000, IMAGE_SCN_MEM_WRITE 0x80000000.
    math(EXPR code "(${flags} >> 5) & 1")
    math(EXPR executable "(${flags} >> 29) & 1")
    math(EXPR writable "(${flags} >> 31) & 1")
    if(executable AND writable)
      string(APPEND found "  ${label}: section ${name} is writable and executable (${flags})\n")
    endif()
    if(executable AND NOT code)
      string(APPEND found "  ${label}: section ${name} is executable but holds no code (${flags})\n")
    endif()
    math(EXPR end "${start} + ${size}")
    math(EXPR start "${start}")
    if(entry_at GREATER_EQUAL start AND entry_at LESS end)
      set(entry_section "${name}")
      set(entry_executable ${executable})
    endif()
  endforeach()
  if(entry_section STREQUAL "")
    string(APPEND found "  ${label}: AddressOfEntryPoint ${entry} lies in no section\n")
  elseif(NOT entry_executable)
    string(APPEND found "  ${label}: AddressOfEntryPoint ${entry} lies in ${entry_section}, which is not executable\n")
  endif()
  set(failures "${failures}${found}" PARENT_SCOPE)
endfunction()

# Headers and data directories.
foreach(expected
    "Machine: IMAGE_FILE_MACHINE_AMD64"
    "Magic: 0x20B\n"
    "Subsystem: ${SUBSYSTEM} "
    "MajorImageVersion: ${major}\n"
    "MinorImageVersion: ${minor}\n"
    "IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE"
    "ImportTableSize: 0x0\n"
    "IATSize: 0x0\n"
    "DelayImportDescriptorSize: 0x0\n"
    "PointerToSymbolTable: 0x0\n"
    "SymbolCount: 0\n")
  string(FIND "${headers}" "${expected}" at)
  if(at EQUAL -1)
    string(REPLACE "\n" "" expected "${expected}")
    string(APPEND failures "  missing: ${expected}\n")
  endif()
endforeach()
# Relocatable: dynamic base (checked above) and relocations not stripped. An
# image whose code holds no absolute address (Quellan, Borvik) has no base
# relocation to carry; the loader then places it anywhere as it is. That every
# absolute address has its relocation is checked by images.All.BaseRelocations
# (Tests/ImageChecks/check_base_relocations.py), which reads the bytes.
string(FIND "${headers}" "IMAGE_FILE_RELOCS_STRIPPED" stripped)
if(NOT stripped EQUAL -1)
  string(APPEND failures "  relocations stripped: the image can only be loaded at its ImageBase\n")
endif()

# Sections: readobj shows long names decoded, e.g. "Name: .debug_info (2F 31 38 ...)".
string(REGEX MATCHALL "\n *Name: \\.debug[^ \n]*" debug_sections "${headers}")
if(debug_sections)
  string(REGEX REPLACE "\n *Name: " " " debug_sections "${debug_sections}")
  string(APPEND failures "  debug sections:${debug_sections}\n")
endif()

# Debug directory: only the reproducible-build stamp.
string(REGEX MATCHALL "\n *Type: [^\n]*" debug_entries "${headers}")
foreach(entry IN LISTS debug_entries)
  string(STRIP "${entry}" entry)
  if(NOT entry MATCHES "^Type: Repro ")
    string(APPEND failures "  debug directory entry ${entry}\n")
  endif()
endforeach()

# Entry point against the debug twin's symbol table.
header_field(entry_rva "${headers}" AddressOfEntryPoint)
header_field(image_base "${headers}" ImageBase)
run_tool(symbols ${NM} --defined-only ${DEBUG_IMAGE})
if(NOT symbols MATCHES "(^|\n)([0-9a-fA-F]+) T _ModuleEntryPoint\n")
  string(APPEND failures "  ${DEBUG_IMAGE} has no code symbol _ModuleEntryPoint\n")
else()
  math(EXPR symbol_rva "0x${CMAKE_MATCH_2} - ${image_base}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR entry_rva "${entry_rva}" OUTPUT_FORMAT HEXADECIMAL)
  if(NOT symbol_rva STREQUAL entry_rva)
    string(APPEND failures "  AddressOfEntryPoint ${entry_rva}, but _ModuleEntryPoint is at ${symbol_rva}\n")
  endif()
endif()
run_tool(twin_headers ${READOBJ} --file-headers --sections ${DEBUG_IMAGE})
check_promises("${headers}" "the image")
check_promises("${twin_headers}" "the debug twin")
header_field(twin_entry "${twin_headers}" AddressOfEntryPoint)
header_field(twin_base "${twin_headers}" ImageBase)
math(EXPR twin_entry "${twin_entry}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT twin_entry STREQUAL entry_rva OR NOT twin_base STREQUAL image_base)
  string(APPEND failures "  the debug twin's entry ${twin_entry} (base ${twin_base}) differs\n")
endif()
header_field(twin_major "${twin_headers}" MajorImageVersion)
header_field(twin_minor "${twin_headers}" MinorImageVersion)
if(NOT twin_major STREQUAL major OR NOT twin_minor STREQUAL minor)
  string(APPEND failures "  the debug twin's version ${twin_major}.${twin_minor} is not ${major}.${minor}\n")
endif()
section_bytes(code ${IMAGE} .text)
section_bytes(twin_code ${DEBUG_IMAGE} .text)
if(NOT code STREQUAL twin_code)
  string(APPEND failures "  the debug twin's .text differs from the image's: its symbols do not describe it\n")
endif()

if(failures)
  message(FATAL_ERROR "${IMAGE}:\n${failures}headers:\n${headers}")
endif()
