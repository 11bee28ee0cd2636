# SPDX-License-Identifier: BSD-2-Clause-Patent
# ctest -P script: a host-mode module exports _ModuleEntryPoint and nothing
# else, so that every loaded module keeps its globals to itself.
#   -DNM=<nm> -DMODULE=<path of the .so>
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${MODULE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}: ${errors}")
endif()
string(REGEX REPLACE " [^\n]*" "" names "${symbols}")
string(STRIP "${names}" names)
if(NOT names STREQUAL "_ModuleEntryPoint")
  message(FATAL_ERROR "${MODULE} must export only _ModuleEntryPoint; it exports:\n${symbols}")
endif()
