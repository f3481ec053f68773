# 32-bit ARM, ARMv5T with software floating point (Debian's armel). Programs
# and tests run under qemu's model of an ARM926 core, which has no ARMv6
# instructions: one of those in a build kills it with SIGILL.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5t)
set(ARMV5T_C_COMPILER arm-linux-gnueabi-gcc CACHE STRING "C compiler for ARMv5T soft-float")
set(ARMV5T_CXX_COMPILER arm-linux-gnueabi-g++ CACHE STRING "C++ compiler for ARMv5T soft-float")
set(ARMV5T_EMULATOR qemu-arm -cpu arm926 CACHE STRING "How to run an ARMv5T program here")
set(CMAKE_C_COMPILER ${ARMV5T_C_COMPILER})
set(CMAKE_CXX_COMPILER ${ARMV5T_CXX_COMPILER})
# Not cached, unlike CMAKE_<LANG>_FLAGS_INIT: an edit here reaches the next
# build of the tree.
set(DEMO_PROCESSOR_FLAGS -march=armv5t -marm -mfloat-abi=soft)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ARMV5T_EMULATOR})
