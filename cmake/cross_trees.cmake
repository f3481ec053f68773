# Builds every other processor's tree from this same source, each with its
# toolchain file, into build/<processor>, and makes their tests part of this
# tree's, so that one ctest runs them all. The processors and the settings
# each takes are those of cmake/processors.cmake. This tree's demo target
# builds each tree's demo target, its `all` each tree's `all`.
include(ExternalProject)

# Each tree's build is led by its name, line by line (tools/tree-build.sh):
# it runs beside this one's, and make demo's progress counts its steps
# apart. With make, it is this build's recursive make, which shares its jobs.
# The target to build is given last.
if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(tree_build_command $(MAKE))
else()
    set(tree_build_command ${CMAKE_COMMAND} --build . --target)
endif()

get_property(processors GLOBAL PROPERTY DEMO_PROCESSORS)
set(cross_test_dirs "")
foreach(processor IN LISTS processors)
    if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
        continue()
    endif()
    # Settings a user gave this tree go on to the other; its toolchain file
    # holds the defaults.
    demo_processor_field(${processor} SETTINGS settings)
    set(forwarded_args -DDEMO_BIN_DIR:PATH=${DEMO_BIN_DIR}
        -DDEMO_PROCESSOR_TABLE:FILEPATH=${DEMO_PROCESSOR_TABLE} -DDEMO_CROSS_TREES:BOOL=OFF)
    foreach(setting IN LISTS settings ITEMS CMAKE_COMPILE_WARNING_AS_ERROR CMAKE_BUILD_TYPE)
        if(DEFINED ${setting})
            string(REPLACE ";" "|" value "${${setting}}")
            list(APPEND forwarded_args "-D${setting}=${value}")
        endif()
    endforeach()
    ExternalProject_Add(tree-${processor}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${CMAKE_BINARY_DIR}/${processor}
        LIST_SEPARATOR |
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${processor}.cmake
            ${forwarded_args}
        BUILD_COMMAND ${PROJECT_SOURCE_DIR}/tools/tree-build.sh ${processor} demo ${tree_build_command}
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        USES_TERMINAL_BUILD ON)
    add_dependencies(demo tree-${processor})
    # The rest of the tree, for the tests, after its demo and never beside
    # it: two makes at once in one tree would build the same files.
    add_custom_target(tree-${processor}-tests ALL
        COMMAND ${PROJECT_SOURCE_DIR}/tools/tree-build.sh ${processor} all ${tree_build_command}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/${processor}
        USES_TERMINAL)
    add_dependencies(tree-${processor}-tests tree-${processor})
    string(APPEND cross_test_dirs " \"${CMAKE_BINARY_DIR}/${processor}\"")
endforeach()

file(WRITE ${CMAKE_BINARY_DIR}/cross_tree_tests.cmake "subdirs(${cross_test_dirs})\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_BINARY_DIR}/cross_tree_tests.cmake)
