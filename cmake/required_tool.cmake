# demo_require_tool(VAR program package)
#
# Finds a program that a test or a benchmark needs, into VAR. A missing one
# stops the configuration with the Debian package that brings it, instead of
# leaving a test out: the same tests run on every supported system.
function(demo_require_tool variable program package)
    find_program(${variable} ${program})
    if(NOT ${variable})
        message(FATAL_ERROR "${program} is needed by the tests and is not installed: "
                            "apt-get install ${package} (tools/setup.sh does it as root)")
    endif()
endfunction()
