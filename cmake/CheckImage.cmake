# ctest -P script: a firmware image is an x86-64 PE32+ image of the module's
# subsystem, relocatable (base relocations, dynamic base), importing nothing.
#   -DREADOBJ=<llvm-readobj> -DIMAGE=<path of the .efi> -DSUBSYSTEM=<IMAGE_SUBSYSTEM_...>
execute_process(COMMAND ${READOBJ} --file-headers ${IMAGE}
                OUTPUT_VARIABLE headers RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READOBJ} failed on ${IMAGE}: ${errors}")
endif()
set(failures "")
foreach(expected
    "Machine: IMAGE_FILE_MACHINE_AMD64"
    "Magic: 0x20B"
    "Subsystem: ${SUBSYSTEM} "
    "IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE"
    "ImportTableSize: 0x0\n")
  string(FIND "${headers}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND failures "  missing: ${expected}\n")
  endif()
endforeach()
if(headers MATCHES "BaseRelocationTableSize: 0x0\n" OR NOT headers MATCHES "BaseRelocationTableSize: 0x")
  string(APPEND failures "  no base relocations\n")
endif()
if(failures)
  message(FATAL_ERROR "${IMAGE}:\n${failures}headers:\n${headers}")
endif()
