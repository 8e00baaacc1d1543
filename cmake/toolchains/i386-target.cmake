# Build facts of the i386 side shared by both ways of building it (the
# multilib compilers with -m32, or the i686-linux-gnu cross compilers);
# included by each toolchain file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
