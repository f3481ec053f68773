# 32-bit x86. The programs run natively on an x86-64 machine that has the
# 32-bit C library (Debian's libc6-i386).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(I686_C_COMPILER i686-linux-gnu-gcc CACHE STRING "C compiler for 32-bit x86")
set(I686_CXX_COMPILER i686-linux-gnu-g++ CACHE STRING "C++ compiler for 32-bit x86")
set(CMAKE_C_COMPILER ${I686_C_COMPILER})
set(CMAKE_CXX_COMPILER ${I686_CXX_COMPILER})
# Not cached, unlike CMAKE_<LANG>_FLAGS_INIT: an edit here reaches the next
# build of the tree.
set(DEMO_PROCESSOR_FLAGS -march=i686)
