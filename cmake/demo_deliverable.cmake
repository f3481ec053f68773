# demo_processor(NAME TITLE text ELF_MACHINE regex [ELF_FLAGS regex]
#                FAILING_LIMITS args... [FAILING_ENVIRONMENT VAR=value...]
#                [SETTINGS variable...])
#
# Records one processor (cmake/processors.cmake says what each field is).
function(demo_processor name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TITLE;ELF_MACHINE;ELF_FLAGS"
                          "FAILING_LIMITS;FAILING_ENVIRONMENT;SETTINGS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_TITLE OR NOT arg_ELF_MACHINE OR NOT arg_FAILING_LIMITS)
        message(FATAL_ERROR
                "demo_processor(${name}): TITLE, ELF_MACHINE and FAILING_LIMITS are needed")
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/cmake/toolchains/${name}.cmake)
        message(FATAL_ERROR "demo_processor(${name}): no cmake/toolchains/${name}.cmake")
    endif()
    set_property(GLOBAL APPEND PROPERTY DEMO_PROCESSORS ${name})
    foreach(field TITLE ELF_MACHINE ELF_FLAGS FAILING_LIMITS FAILING_ENVIRONMENT SETTINGS)
        set_property(GLOBAL PROPERTY DEMO_PROCESSOR_${name}_${field} "${arg_${field}}")
    endforeach()
endfunction()

# Reads one field of a recorded processor into `out`; a processor with no
# entry stops the configuration.
function(demo_processor_field name field out)
    get_property(known GLOBAL PROPERTY DEMO_PROCESSORS)
    if(NOT name IN_LIST known)
        message(FATAL_ERROR "processor ${name} has no entry in cmake/processors.cmake")
    endif()
    get_property(value GLOBAL PROPERTY DEMO_PROCESSOR_${name}_${field})
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# demo_program_constant(PROGRAM NAME out)
#
# The value of a constant the program's source defines as
# `constexpr <type> NAME = <number>;`: the experiment's sizes are stated
# there, once, and everything else is derived from them.
function(demo_program_constant program name out)
    set(source ${PROJECT_SOURCE_DIR}/${program}/${program}.cpp)
    file(STRINGS ${source} lines REGEX "constexpr .* ${name} = [0-9]+;")
    if(NOT lines MATCHES "${name} = ([0-9]+)")
        message(FATAL_ERROR "${source} defines no constant ${name}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# demo_program(PROGRAM WORKERS "routine COUNT_CONSTANT index|null"...
#              [ITERATIONS CONSTANT] RESULT variable)
#
# What the outcome model needs to know of a program: its worker routines in
# the order main creates them, how many of each (a constant of the source),
# whether each gets its index or a null argument, the additions each makes,
# and the variable its result line prints.
function(demo_program program)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "ITERATIONS;RESULT" "WORKERS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_WORKERS OR NOT arg_RESULT)
        message(FATAL_ERROR "demo_program(${program}): incomplete")
    endif()
    set(workers "")
    foreach(kind IN LISTS arg_WORKERS)
        separate_arguments(kind)
        list(GET kind 0 routine)
        list(GET kind 1 constant)
        list(GET kind 2 argument)
        demo_program_constant(${program} ${constant} count)
        list(APPEND workers "${routine} ${count} ${argument}")
    endforeach()
    list(JOIN workers "," workers)
    set(iterations "")
    if(arg_ITERATIONS)
        demo_program_constant(${program} ${arg_ITERATIONS} iterations)
    endif()
    set_property(GLOBAL PROPERTY DEMO_PROGRAM_${program}_WORKERS "${workers}")
    set_property(GLOBAL PROPERTY DEMO_PROGRAM_${program}_ITERATIONS "${iterations}")
    set_property(GLOBAL PROPERTY DEMO_PROGRAM_${program}_RESULT "${arg_RESULT}")
endfunction()

# demo_deliverable(NAME PROGRAM p PROCESSOR p LINK static|dynamic PIE ON|OFF
#                  [CHOICES def...] [LINES text...] RESULT prefix min max
#                  MEASURES additions|items [CODEGEN kind] [ALLOWED min max]
#                  [BUDGET_FACTOR n] [SIDE_BY_SIDE ON])
#
# Records one deliverable for every tree, and builds it in the tree whose
# processor it names, at ${DEMO_BIN_DIR}/NAME, as part of the demo.
set(DEMO_DELIVERABLE_FIELDS PROGRAM PROCESSOR LINK PIE MEASURES CODEGEN BUDGET_FACTOR SIDE_BY_SIDE
                            CHOICES LINES RESULT ALLOWED)

function(demo_deliverable name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROGRAM;PROCESSOR;LINK;PIE;MEASURES;CODEGEN;BUDGET_FACTOR;SIDE_BY_SIDE"
                          "CHOICES;LINES;RESULT;ALLOWED")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_PROGRAM OR NOT arg_PROCESSOR OR NOT arg_LINK
       OR NOT DEFINED arg_PIE OR NOT arg_MEASURES MATCHES "^(additions|items)$")
        message(FATAL_ERROR "demo_deliverable(${name}): incomplete row")
    endif()
    demo_processor_field(${arg_PROCESSOR} ELF_MACHINE known) # an unknown processor stops here
    list(LENGTH arg_RESULT result_length)
    if(NOT result_length EQUAL 3)
        message(FATAL_ERROR "demo_deliverable(${name}): RESULT takes a prefix, a minimum and a maximum")
    endif()
    list(LENGTH arg_ALLOWED allowed_length)
    if(NOT allowed_length EQUAL 0 AND NOT allowed_length EQUAL 2)
        message(FATAL_ERROR "demo_deliverable(${name}): ALLOWED takes a minimum and a maximum")
    endif()

    set_property(GLOBAL APPEND PROPERTY DEMO_DELIVERABLES ${name})
    foreach(field IN LISTS DEMO_DELIVERABLE_FIELDS)
        set_property(GLOBAL PROPERTY DEMO_${name}_${field} "${arg_${field}}")
    endforeach()

    if(NOT arg_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR)
        return()
    endif()
    add_executable(${name} ${PROJECT_SOURCE_DIR}/${arg_PROGRAM}/${arg_PROGRAM}.cpp)
    target_link_libraries(${name} PRIVATE demo_common)
    demo_build_like(${name} ${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DEMO_BIN_DIR})
    add_dependencies(demo ${name})
endfunction()

# Gives `target` the build-time choices, hardening, position independence and
# linking of the deliverable `name`.
function(demo_build_like target name)
    foreach(field CHOICES PIE LINK)
        demo_deliverable_field(${name} ${field} ${field})
    endforeach()
    target_compile_definitions(${target} PRIVATE ${CHOICES})
    target_link_libraries(${target} PRIVATE demo_hardening)
    if(PIE)
        target_compile_options(${target} PRIVATE -fpie)
        target_link_options(${target} PRIVATE -pie)
    else()
        target_compile_options(${target} PRIVATE -fno-pie)
        target_link_options(${target} PRIVATE -no-pie)
    endif()
    if(LINK STREQUAL "static")
        target_link_options(${target} PRIVATE -static)
    endif()
endfunction()

# Reads one field of a recorded deliverable into `out`.
function(demo_deliverable_field name field out)
    get_property(value GLOBAL PROPERTY DEMO_${name}_${field})
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The deliverables built in this tree.
function(demo_local_deliverables out)
    get_property(all GLOBAL PROPERTY DEMO_DELIVERABLES)
    set(local "")
    foreach(name IN LISTS all)
        demo_deliverable_field(${name} PROCESSOR processor)
        if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
            list(APPEND local ${name})
        endif()
    endforeach()
    set(${out} "${local}" PARENT_SCOPE)
endfunction()

# Installs into `destination` every deliverable the build made, each with
# the manifest that describes it: this tree's from their targets, the other
# trees' from ${DEMO_BIN_DIR}, where theirs land too, those of a tree left
# out or not built skipped.
function(demo_install_deliverables destination)
    get_property(names GLOBAL PROPERTY DEMO_DELIVERABLES)
    foreach(name IN LISTS names)
        demo_deliverable_field(${name} PROCESSOR processor)
        if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
            install(TARGETS ${name} RUNTIME DESTINATION ${destination})
        else()
            install(PROGRAMS ${DEMO_BIN_DIR}/${name} DESTINATION ${destination} OPTIONAL)
        endif()
    endforeach()
    get_property(processors GLOBAL PROPERTY DEMO_PROCESSORS)
    foreach(processor IN LISTS processors)
        install(FILES ${DEMO_BIN_DIR}/deliverables-${processor}.tsv DESTINATION ${destination}
                OPTIONAL)
    endforeach()
endfunction()

# Writes ${DEMO_BIN_DIR}/deliverables-<processor>.tsv: one row for each
# deliverable of this tree, saying how to launch it, what it must print and
# how to read its machine code, for the tools that run the programs without a
# build system. The launcher is a CMake list (words joined by ';'), empty when
# the program runs directly.
function(demo_write_manifest)
    set(columns name program processor launcher objdump lines result_prefix result_min
                result_max measures codegen workers iterations result_variable budget_factor
                side_by_side)
    list(JOIN columns "\t" header)
    set(rows "${header}\n")
    demo_local_deliverables(names)
    foreach(name IN LISTS names)
        foreach(field PROGRAM PROCESSOR LINES RESULT MEASURES CODEGEN BUDGET_FACTOR SIDE_BY_SIDE)
            demo_deliverable_field(${name} ${field} ${field})
        endforeach()
        if(SIDE_BY_SIDE)
            set(SIDE_BY_SIDE yes)
        else()
            set(SIDE_BY_SIDE "")
        endif()
        list(LENGTH LINES line_count)
        list(JOIN RESULT "\t" result)
        foreach(field WORKERS ITERATIONS RESULT)
            get_property(program_${field} GLOBAL PROPERTY DEMO_PROGRAM_${PROGRAM}_${field})
        endforeach()
        string(APPEND rows "${name}\t${PROGRAM}\t${PROCESSOR}\t${CMAKE_CROSSCOMPILING_EMULATOR}\t"
                           "${CMAKE_OBJDUMP}\t${line_count}\t${result}\t${MEASURES}\t${CODEGEN}\t"
                           "${program_WORKERS}\t${program_ITERATIONS}\t${program_RESULT}\t"
                           "${BUDGET_FACTOR}\t${SIDE_BY_SIDE}\n")
    endforeach()
    file(WRITE ${DEMO_BIN_DIR}/deliverables-${CMAKE_SYSTEM_PROCESSOR}.tsv "${rows}")
endfunction()
