# SPDX-License-Identifier: BSD-2-Clause-Patent
# rig_constant(<variable> <runner> <NAME>): sets <variable> to the number that
# the Python runner defines as "<NAME> = <number>", so that the rig's limits
# have one source, and configures again when the runner changes.
include_guard(GLOBAL)

function(rig_constant variable runner name)
  file(STRINGS ${runner} _line REGEX "^${name} = [0-9]+")
  if(NOT _line MATCHES "^${name} = ([0-9]+)")
    message(FATAL_ERROR "${runner} defines no ${name} = <number>")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${runner})
endfunction()
