# Toolchain for the i386 target built with Debian's i686-linux-gnu cross
# compilers, as on a host that cannot run i386 code: every test that runs
# an i386 program runs it through qemu-i386. (Pointing qemu-i386 at the
# cross compilers' own C library with -L /usr/i686-linux-gnu makes every
# threaded program hang in qemu 7.2, so the emulator takes the i386 C
# library that scripts/install-deps installs.)
include(${CMAKE_CURRENT_LIST_DIR}/i386-target.cmake)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_ASM_COMPILER i686-linux-gnu-gcc)

find_program(QEMU_I386_EMULATOR qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_I386_EMULATOR})
