# Every processor the project builds for, each described once. Its toolchain
# file, cmake/toolchains/<name>.cmake, says how to compile for it, how to run
# its programs here (CMAKE_CROSSCOMPILING_EMULATOR) and which objdump reads
# them; its entry here says what else is particular to it:
#
#   TITLE           how the README's table of programs names it
#   ELF_MACHINE     what readelf's Machine: line says of its files (a regex)
#   ELF_FLAGS       what readelf's Flags: line must say, where it names the ABI
#   FAILING_LIMITS  ulimit arguments under which a program's first
#                   pthread_create fails: glibc sizes a thread's stack from the
#                   stack limit, and a stack that cannot be mapped fails; a
#                   32-bit process cannot map two such stacks, and on x86-64
#                   the address space is capped to get the same
#   FAILING_ENVIRONMENT  VAR=value settings for those runs, where limits
#                   alone cannot do it: an emulator of a 64-bit guest creates
#                   threads of its own under the same limits, so the guest's
#                   space is made small instead (qemu's QEMU_RESERVED_VA)
#   SETTINGS        its toolchain file's cache variables that a user may set
#                   in the first tree, passed on to its own
#
# The tree of the processor that builds (x86-64) builds the others' trees
# beside it; the ELF checks, the fault tests and the lab take all from here.
# How a processor's machine code reads (its calls, branches, fences) is its
# entry in the race lab, tools/racelab/machine/abi.cpp, which the tests'
# scripts read in the table the build writes of it (tests/processor_table.cpp).

demo_processor(x86_64
    TITLE "x86-64"
    ELF_MACHINE "Advanced Micro Devices X86-64"
    FAILING_LIMITS -s 2000000 -v 1500000
    SETTINGS X86_64_C_COMPILER X86_64_CXX_COMPILER)
demo_processor(i686
    TITLE "32-bit x86"
    ELF_MACHINE "Intel 80386"
    FAILING_LIMITS -s 2000000
    SETTINGS I686_C_COMPILER I686_CXX_COMPILER)
demo_processor(armv5t
    TITLE "ARMv5T soft-float"
    ELF_MACHINE "ARM$"
    ELF_FLAGS "Version5 EABI, soft-float ABI"
    FAILING_LIMITS -s 2000000
    SETTINGS ARMV5T_C_COMPILER ARMV5T_CXX_COMPILER ARMV5T_EMULATOR)
