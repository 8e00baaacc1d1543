# Toolchain for the i386 target built with the host's GCC and -m32 (its
# 32-bit parts, see scripts/install-deps). This is the one place that names
# -m32; nothing else in the tree repeats it.
include(${CMAKE_CURRENT_LIST_DIR}/i386-target.cmake)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)

string(APPEND CMAKE_C_FLAGS_INIT " -m32")
string(APPEND CMAKE_CXX_FLAGS_INIT " -m32")
string(APPEND CMAKE_ASM_FLAGS_INIT " -m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# The host runs i386 programs itself; tests run them directly.
set(CMAKE_CROSSCOMPILING_EMULATOR "")
