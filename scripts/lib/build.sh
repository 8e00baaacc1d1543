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

# suite_jobs [VARIABLE]: how many jobs a build or CTest runs at once: JOBS,
# else the tool's own VARIABLE (CMake's CMAKE_BUILD_PARALLEL_LEVEL), else
# the processors this process may use (nproc follows its affinity).
suite_jobs() {
  local from=JOBS
  [ -n "${JOBS-}" ] || from=${1-}
  local jobs=${from:+${!from-}}
  if [ -z "$jobs" ]; then
    nproc
  elif [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "$jobs"
  else
    echo "$from=$jobs is not a number of jobs" >&2
    return 2
  fi
}

# suite_build PRESET [TARGET...]: configures and builds build/PRESET, only
# the TARGETs when given (unless prebuilt), with suite_jobs jobs. Both
# steps run as suite_run runs a command, so that a stopped script ends its
# build too. A build with work to do says so first, on standard error: a
# fresh folder before its configuration, else at the build's first step
# that is not a target found built.
suite_build() {
  local preset=$1 here=$PWD jobs
  shift
  [ "${SUITE_PREBUILT-}" = 1 ] && return
  jobs=$(suite_jobs CMAKE_BUILD_PARALLEL_LEVEL) || exit 2
  local targets=${1+"target $*"}
  local line="building preset $preset (${targets:-every target}) with $jobs jobs ..." said=0
  if [ ! -e "$root/build/$preset/CMakeCache.txt" ]; then
    echo "$line" >&2
    said=1
  fi
  cd "$root" || return
  suite_run cmake --preset "$preset" >/dev/null
  cd "$here" || return
  # The build's output goes through a reader that says the line; the
  # script waits for the reader too, so that the line comes before
  # whatever the script prints next.
  local progress reader status=0
  exec {progress}> >(awk -v line="$line" -v said=$said '
    !said && /^\[ *[0-9]+%\] / && !/ (Built target|Performing build step|Completed) |\] No [a-z]+ step / {
      print line > "/dev/stderr"; said = 1 }')
  reader=$!
  suite_run cmake --build "$root/build/$preset" -j "$jobs" ${1+--target "$@"} >&"$progress" ||
    status=$?
  exec {progress}>&-
  wait "$reader"
  return "$status"
}

# suite_run COMMAND [ARG...]: runs the command in a session of its own, with
# no standard input and SIGINT at its default (a command started in the
# background of a script would ignore it), and returns its status. A
# session, not a background process group: on a terminal set to `stty
# tostop` a background group that writes is stopped, but the terminal is no
# controlling terminal of another session.
#
# Stopped by SIGHUP, SIGINT or SIGTERM, the script passes that signal on
# to the session's process group, so that the runner records the signal
# the script got and writes its report, and CTest ends the tests, which
# share its group; waits until the group has ended; and then dies of the
# same signal. However else it ends (but by SIGKILL), the group is ended
# with SIGTERM the same way.
suite_run() {
  setsid --wait env --default-signal=INT "$@" </dev/null &
  suite_run_group=$!
  trap 'suite_end_run TERM' EXIT
  local signal
  for signal in HUP INT TERM; do
    # shellcheck disable=SC2064 # the signal's name now, in the handler
    trap "suite_end_run $signal; trap - $signal; kill -s $signal \$\$" "$signal"
  done
  local status=0
  wait "$suite_run_group" || status=$?
  trap - EXIT HUP INT TERM
  return "$status"
}

# suite_end_run SIGNAL: sends SIGNAL to the command of suite_run (its
# group, or the command itself when the signal came before it had a
# session) and waits, at most five seconds, until the command and the
# rest of its group have ended; whatever still lives then is killed. No
# stranger that took a number over is signalled: the command counts as
# running until this shell has collected it as its child, and the system
# gives the group's number to no other process while a member lives.
suite_end_run() {
  trap - EXIT
  local group=$suite_run_group deadline=$((SECONDS + 5))
  kill -s "$1" -- "-$group" 2>/dev/null || kill -s "$1" "$group" 2>/dev/null
  while [[ " $(jobs -rp) " == *" $group "* ]] || kill -0 -- "-$group" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then
      kill -KILL -- "-$group" 2>/dev/null || kill -KILL "$group" 2>/dev/null
      wait "$group" 2>/dev/null || true
      return 0
    fi
    sleep 0.1
  done
}
