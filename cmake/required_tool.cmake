# What the tests and benchmarks need beyond the build: tools/setup.sh test
# installs it (make test, make bench), tools/setup.sh demo does not (make,
# make demo), so that the demo never waits for a browser or a debugger.
#
# make test configures with DEMO_REQUIRE_TEST_TOOLS on: a missing tool stops
# the configuration with the Debian package that brings it, instead of
# leaving a test out, so the same tests run on every supported system. make
# demo configures with it off: a missing tool is replaced by a stand-in that
# fails the tests that use it, saying what to install. Where every tool is
# there, both configure the same tree the same way.
option(DEMO_REQUIRE_TEST_TOOLS "A tool the tests need and that is missing stops the configuration" ON)

# Each Debian package named here, for the test that the set-up installs
# them with the tests' set and not with the demo's: build/test-packages.txt.
set_property(GLOBAL PROPERTY DEMO_TEST_PACKAGES "")
function(demo_write_test_packages)
    get_property(packages GLOBAL PROPERTY DEMO_TEST_PACKAGES)
    list(REMOVE_DUPLICATES packages)
    list(JOIN packages "\n" text)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test-packages.txt CONTENT "${text}\n" @ONLY)
endfunction()
if(NOT CMAKE_SCRIPT_MODE_FILE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL demo_write_test_packages)
endif()

# demo_test_need_missing(what package stand_in_var)
#
# `what` (a program, a library) of Debian package `package` is not
# installed: stops the configuration, or under make demo gives in
# stand_in_var a program that says so and fails, to run in its place.
function(demo_test_need_missing what package stand_in_var)
    if(DEMO_REQUIRE_TEST_TOOLS)
        message(FATAL_ERROR "${what} is needed by the tests and is not installed: "
                            "apt-get install ${package} (tools/setup.sh test does it as root)")
    endif()
    string(MAKE_C_IDENTIFIER "${what}" name)
    set(stand_in ${CMAKE_BINARY_DIR}/missing/${name})
    file(CONFIGURE OUTPUT ${stand_in} @ONLY CONTENT [=[#!/bin/sh
echo "@what@ is not installed: make test installs it (Debian package @package@)" >&2
exit 1
]=])
    file(CHMOD ${stand_in} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${stand_in_var} ${stand_in} PARENT_SCOPE)
endfunction()

# demo_require_tool(VAR program package)
#
# Finds a program that a test or a benchmark needs, into VAR, or its
# stand-in (above). The stand-in is not cached: the next configuration
# looks for the program again.
function(demo_require_tool variable program package)
    set_property(GLOBAL APPEND PROPERTY DEMO_TEST_PACKAGES ${package})
    find_program(${variable} ${program})
    if(NOT ${variable})
        demo_test_need_missing(${program} ${package} stand_in)
        set(${variable} ${stand_in} PARENT_SCOPE)
    endif()
endfunction()

# demo_require_test_package(FOUND_VAR Package package)
#
# find_package(Package), of Debian package `package`, for the tests: sets
# FOUND_VAR, and where it is missing (under make demo) <FOUND_VAR>_STAND_IN
# to the stand-in, for a test in place of those that need it. (A macro: what
# find_package sets is the caller's.)
macro(demo_require_test_package found package debian_package)
    set_property(GLOBAL APPEND PROPERTY DEMO_TEST_PACKAGES ${debian_package})
    find_package(${package} QUIET)
    if(${package}_FOUND)
        set(${found} TRUE)
    else()
        set(${found} FALSE)
        demo_test_need_missing(${package} ${debian_package} ${found}_STAND_IN)
    endif()
endmacro()
