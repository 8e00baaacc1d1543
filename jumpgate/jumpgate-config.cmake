# find_package(jumpgate): the i386 stub library as jumpgate::jumpgate and
# the caller-side layer as jumpgate::caller. The version file turns the
# package down for a build whose pointers are not 32-bit.
include(${CMAKE_CURRENT_LIST_DIR}/jumpgate-targets.cmake)
