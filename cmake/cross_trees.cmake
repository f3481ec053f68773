# Builds the 32-bit x86 and the ARMv5T trees from this same source, each with
# its toolchain file, into build/<processor>, and makes their tests part of
# this tree's, so that one ctest runs them all.
include(ExternalProject)

set(DEMO_CROSS_PROCESSORS i686 armv5t)

# Compiler and emulator settings a user gave this tree go on to the others;
# the toolchain files hold the defaults.
set(forwarded_settings
    I686_C_COMPILER I686_CXX_COMPILER
    ARMV5T_C_COMPILER ARMV5T_CXX_COMPILER ARMV5T_EMULATOR
    CMAKE_COMPILE_WARNING_AS_ERROR CMAKE_BUILD_TYPE)
set(forwarded_args -DDEMO_BIN_DIR:PATH=${DEMO_BIN_DIR} -DDEMO_CROSS_TREES:BOOL=OFF)
foreach(setting IN LISTS forwarded_settings)
    if(DEFINED ${setting})
        string(REPLACE ";" "|" value "${${setting}}")
        list(APPEND forwarded_args "-D${setting}=${value}")
    endif()
endforeach()

set(cross_test_dirs "")
foreach(processor IN LISTS DEMO_CROSS_PROCESSORS)
    ExternalProject_Add(tree-${processor}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${CMAKE_BINARY_DIR}/${processor}
        LIST_SEPARATOR |
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${processor}.cmake
            ${forwarded_args}
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        USES_TERMINAL_BUILD ON)
    string(APPEND cross_test_dirs " \"${CMAKE_BINARY_DIR}/${processor}\"")
endforeach()

file(WRITE ${CMAKE_BINARY_DIR}/cross_tree_tests.cmake "subdirs(${cross_test_dirs})\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_BINARY_DIR}/cross_tree_tests.cmake)
