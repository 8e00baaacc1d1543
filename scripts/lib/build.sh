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
# the TARGETs when given (unless prebuilt).
suite_build() {
  local preset=$1
  shift
  [ "${SUITE_PREBUILT-}" = 1 ] && return
  (cd "$root" && cmake --preset "$preset" >/dev/null)
  cmake --build "$root/build/$preset" -j "$(nproc)" ${1+--target "$@"} >/dev/null
}

# suite_run COMMAND [ARG...]: runs the command in a process group of its own,
# with no standard input, and returns its status. However this script ends
# (but by SIGKILL), that group is ended with it: a killed script leaves its
# running child behind, and a killed CTest the tests it has started, which
# share its process group.
suite_run() {
  set -m
  "$@" </dev/null &
  suite_run_group=$!
  set +m
  trap 'kill -TERM -- "-$suite_run_group" 2>/dev/null || true' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  wait "$suite_run_group"
}
