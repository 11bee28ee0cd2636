# SPDX-License-Identifier: BSD-2-Clause-Patent
# shellcheck shell=bash
# Shared by the commands in scripts/ (sourced, never run): status lines, steps
# run quietly with their output in a log, the help text, the lock of a build
# directory, and the configure and build of one.
#
# Before sourcing, the command sets `command_name` (the prefix of its status
# lines, e.g. "demo"). Its help text is the comment block between the lines
# "# help:" and "# end of help." at its top.

: "${command_name:?set command_name before sourcing scripts/lib/common.sh}"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The rig (Rig/) and the helpers here are Python packages imported by name
# from the root, the kit's tools (Kit/Tools/) the package Tools from Kit/, by
# the commands' Python as by the tests'.
export PYTHONPATH=$root:$root/Kit PYTHONDONTWRITEBYTECODE=1

status() { echo "$command_name: $*" >&2; }

# The command's help text, from its marked comment block.
usage() {
  sed -n '/^# help:$/,/^# end of help\.$/{/^# help:$/d;/^# end of help\.$/d;s/^# \{0,1\}//p;}' "$0"
}

# Runs a step with its output in a log; if it fails, shows the end of the log
# and where the whole log is, and stops the command.
quietly() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    status "failed: $* (full output: $log)"
    exit 1
  fi
}

# Whether BUILD is a configured build tree that needs no new configure: the
# build reconfigures by itself when a CMake file changed, but it never
# applies a change of the presets. Such a re-run rewrites the cache too, so
# file times cannot tell whether the presets changed since: the presets of
# the last configure are kept beside the cache (record_presets) and compared.
configured() {
  [[ -f "$1/CMakeCache.txt" && -f "$1/build.ninja" ]] && cmp -s -- "$root/CMakePresets.json" "$1/$presets_copy"
}
presets_copy=configured-CMakePresets.json
# Keeps the presets that the configure of BUILD just used, for configured().
record_presets() {
  cp -- "$root/CMakePresets.json" "$1/$presets_copy"
}

# Makes BUILD if missing and takes its lock (BUILD/configure.lock), waiting
# for a command that holds it: two commands started at once in a fresh clone
# (two scripts/demo) would otherwise configure the same tree together, and one
# of them fail half-way. The lock is held on a descriptor of its own until
# unlock_build or the command's end; commands that run a build's programs
# (QEMU, ctest) release it first, so they run side by side.
lock_build() {
  mkdir -p "$1"
  exec {build_lock}>"$1/configure.lock"
  if ! flock -n "$build_lock"; then
    status "waiting for another command that configures or builds $1"
    flock "$build_lock"
  fi
}
unlock_build() {
  exec {build_lock}>&-
}

# Installs the missing Debian packages, configures BUILD with the CMake preset
# PRESET unless it is configured already (clang and Ninja; the preset's own
# build directory gives way to BUILD) and builds TARGETS there, under BUILD's
# lock. The logs go to BUILD/<command>-*.log.
configure_and_build() {
  local build=$1 preset=$2
  shift 2
  status "checking the Debian packages it needs"
  "$root/scripts/install-deps"
  lock_build "$build"
  if configured "$build"; then
    status "using the configured $build"
  else
    status "configuring $build"
    quietly "$build/$command_name-configure.log" cmake -S "$root" --preset "$preset" -B "$build"
    record_presets "$build"
  fi
  status "building $*"
  quietly "$build/$command_name-build.log" cmake --build "$build" --target "$@"
  unlock_build
}
