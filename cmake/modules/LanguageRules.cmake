# The language rules that every build of this tree shares, the i386 side
# and the host tools alike: C17 and C++20, warnings on, and no exceptions
# or RTTI, so that nothing pulls in the C++ runtime's support for them.
set(CMAKE_C_STANDARD 17)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
add_compile_options(-Wall -Wextra
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
