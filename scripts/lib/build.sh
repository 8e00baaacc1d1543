# shellcheck shell=bash
# Shared by scripts/known-answers, scripts/test and scripts/bench (sourced,
# not run): one invocation at a time per clone, the build of one preset, and
# the long-running command that dies with the script.
#
# SUITE_PREBUILT=1 says that the build folders under build/ are built
# already (the documentation tests link the suite's own builds into a
# scratch copy of the sources while the suite runs): they are used as they
# are, never configured or built again from this tree.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# suite_lock: waits while another invocation of the scripts holds this
# clone's build folder, then holds it until this process exits. A script
# started by one that holds it (a test that runs a script) does not wait
# for its own parent.
suite_lock() {
  mkdir -p "$root/build"
  local lock="$root/build/.suite.lock"
  if [ "${SUITE_LOCK_HELD-}" = "$lock" ]; then
    return
  fi
  exec {suite_lock_fd}>>"$lock"
  if ! flock -n "$suite_lock_fd"; then
    echo "waiting for another run of the suite's scripts in $root ..." >&2
    flock "$suite_lock_fd"
  fi
  export SUITE_LOCK_HELD=$lock
}

# suite_build PRESET [TARGET...]: configures and builds build/PRESET, only
# the TARGETs when given (unless prebuilt). Both steps run as suite_run
# runs a command, so that a killed script ends its build too.
suite_build() {
  local preset=$1 here=$PWD
  shift
  [ "${SUITE_PREBUILT-}" = 1 ] && return
  cd "$root" || return
  suite_run cmake --preset "$preset" >/dev/null
  cd "$here" || return
  suite_run cmake --build "$root/build/$preset" -j "$(nproc)" ${1+--target "$@"} >/dev/null
}

# suite_run COMMAND [ARG...]: runs the command in a session of its own, with
# no standard input, and returns its status. However this script ends (but
# by SIGKILL), the session's process group is ended with it: a killed
# script leaves neither its running child behind nor, for a killed CTest,
# the tests it has started, which share its process group. A session, not
# a background process group: on a terminal set to `stty tostop` a
# background group that writes is stopped, but the terminal is no
# controlling terminal of another session.
suite_run() {
  setsid --wait "$@" </dev/null &
  suite_run_group=$!
  trap suite_end_run EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  local status=0
  wait "$suite_run_group" || status=$?
  trap - EXIT HUP INT TERM
  return "$status"
}

# Ends the command of suite_run: its group, or the command itself when a
# signal came before it had a session.
suite_end_run() {
  kill -TERM -- "-$suite_run_group" 2>/dev/null || kill -TERM "$suite_run_group" 2>/dev/null || true
}
