# 64-bit x86: the machine's own compilers.
set(X86_64_C_COMPILER gcc CACHE STRING "C compiler for x86-64")
set(X86_64_CXX_COMPILER g++ CACHE STRING "C++ compiler for x86-64")
set(CMAKE_C_COMPILER ${X86_64_C_COMPILER})
set(CMAKE_CXX_COMPILER ${X86_64_CXX_COMPILER})
