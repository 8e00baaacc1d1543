# The suite's version, for the top-level build and the host tools alike
# (their projects, the runner's --version, every Debian package). Included
# before project().
set(SUITE_VERSION 1.0.0)
