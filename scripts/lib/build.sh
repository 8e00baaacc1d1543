# Shared by scripts/known-answers and scripts/test (sourced, not run):
# one invocation at a time per clone, and the build of one preset.
#
# SUITE_PREBUILT=1 says that the build folders under build/ are configured
# already (the documentation tests link an existing build into a scratch
# copy of the sources): they are only brought up to date, never configured
# again from this tree.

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

# suite_build PRESET: configures (unless prebuilt) and builds build/PRESET.
suite_build() {
  local preset=$1
  if [ "${SUITE_PREBUILT-}" != 1 ]; then
    (cd "$root" && cmake --preset "$preset" >/dev/null)
  fi
  cmake --build "$root/build/$preset" -j "$(nproc)" >/dev/null
}
