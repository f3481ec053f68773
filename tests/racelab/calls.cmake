# Workers that call (call_variants.cpp): a helper of the program's own given
# the total by pointer, the library's mutex, its trylock and the spin lock's,
# built for x86-64 as lock-atomic is, and some for i686 as addup-plain is and
# for ARMv5T as addup-armv5t is (statically linked: the library's locks are
# its code in the file). Each variant's totals at a small size come from
# call_truth, which tries every interleaving of the steps written out by hand
# from its source, apart from the lab.
set(calls ${CMAKE_CURRENT_BINARY_DIR}/calls)
file(MAKE_DIRECTORY ${calls})
add_executable(call_truth call_truth.cpp)
set(call_truth $<TARGET_FILE:call_truth>)

# Builds call_variants.cpp as `variant` for `processor`, with the compiler
# and flags of that processor's toolchain file and the hardening, linking
# and position independence of deliverable `like`, into ${calls}; appends
# its manifest row to calls_rows_<processor>.
function(call_variant_for processor name variant like)
    include(${PROJECT_SOURCE_DIR}/cmake/toolchains/${processor}.cmake)
    string(REGEX REPLACE "g\\+\\+[^/]*$" "objdump" objdump_name "${CMAKE_CXX_COMPILER}")
    find_program(calls_objdump_${processor} NAMES ${objdump_name})
    set(objdump ${calls_objdump_${processor}})
    if(NOT objdump)
        message(STATUS "racelab: no ${objdump_name}: the ${processor} variants of calls are not built")
        return()
    endif()
    get_target_property(options demo_hardening INTERFACE_COMPILE_OPTIONS)
    get_target_property(definitions demo_hardening INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(link_options demo_hardening INTERFACE_LINK_OPTIONS)
    list(TRANSFORM definitions PREPEND -D)
    list(TRANSFORM link_options REPLACE "^LINKER:" "-Wl,")
    demo_deliverable_field(${like} PIE pie)
    demo_deliverable_field(${like} LINK link)
    set(flags -std=c++20 -Wall -Wextra -Wpedantic ${DEMO_PROCESSOR_FLAGS} ${options}
              ${definitions})
    if(CMAKE_COMPILE_WARNING_AS_ERROR)
        list(APPEND flags -Werror)
    endif()
    if(pie)
        list(APPEND flags -fpie -pie)
    else()
        list(APPEND flags -fno-pie -no-pie)
    endif()
    # The C++ runtime linked in, as the deliverables need none: a machine
    # set up for them has no other processor's libstdc++ to run these with.
    if(link STREQUAL "static")
        list(APPEND flags -static)
    else()
        list(APPEND flags -static-libstdc++ -static-libgcc)
    endif()
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/call_variants.cpp)
    add_custom_command(
        OUTPUT ${calls}/${name}
        COMMAND ${CMAKE_CXX_COMPILER} ${flags} -I${PROJECT_SOURCE_DIR}/common
                -DCALL_VARIANT=${variant} ${source} ${link_options} -o ${calls}/${name}
        DEPENDS ${source} ${CMAKE_CURRENT_SOURCE_DIR}/variant_workers.hpp
                ${PROJECT_SOURCE_DIR}/common/exit_on_error.hpp
        COMMENT "Building ${name} for ${processor}" VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${calls}/${name})
    variant_row(calls_rows_${processor} ${name} PROGRAM - PROCESSOR ${processor}
                LAUNCHER "${CMAKE_CROSSCOMPILING_EMULATOR}" OBJDUMP ${objdump})
    # The row is appended in this function's scope: handed up to the caller's.
    set(calls_rows_${processor} "${calls_rows_${processor}}" PARENT_SCOPE)
endfunction()

# Each: a name, the variant, where it is built (x86_64 as lock-atomic is,
# x86_64-static as lock-spin is, i686, armv5t), and
# what the argument proves at full size: "exact", 4500000; "line", the
# bounds 0..4500000 of a line of stores, each from what the one before it
# stored (worker 0 adds 0 and can store last what it loaded first); or
# holds:V,... where it proves no bound, and its model holds each V, which
# a schedule reaches (0: worker 0 holds the mutex while every trylock of
# the others fails, or while their unlocked additions are overwritten by
# its store of the 0 it loaded first).
set(call_variants
    "call-helper-plain|1|x86_64|line"
    "call-helper-atomic|2|x86_64|exact"
    "mutex|3|x86_64|exact"
    "mutex-in-helper|4|x86_64|exact"
    "mutex-trylock|5|x86_64|exact"
    "spin-trylock|6|x86_64|exact"
    "mutex-trylock-skips|7|x86_64|holds:0,4500000"
    "mutex-trylock-else|8|x86_64|holds:0,4500000"
    "mutex-given-back-by-another|9|x86_64|line"
    "static-mutex-trylock|5|x86_64-static|exact"
    "i686-call-helper-plain|1|i686|line"
    "i686-mutex-in-helper|4|i686|exact"
    "i686-spin-trylock|6|i686|exact"
    "i686-mutex-trylock-skips|7|i686|holds:0,4500000"
    "arm-call-helper-plain|1|armv5t|line"
    "arm-mutex|3|armv5t|exact"
    "arm-mutex-in-helper|4|armv5t|exact"
    "arm-spin-trylock|6|armv5t|exact"
    "arm-mutex-trylock-skips|7|armv5t|holds:0,4500000")
set(calls_rows_x86_64 "")
set(calls_rows_i686 "")
set(calls_rows_armv5t "")
set(call_tests "")
# Main holding the mutex the workers take, which the model does not read:
# built for the tracer alone (below); and workers that yield after each
# addition, dynamically and statically linked, which the model refuses.
foreach(variant IN LISTS call_variants ITEMS "mutex-held-by-main|10|x86_64|"
                "mutex-and-yield|11|x86_64|" "static-mutex-and-yield|11|x86_64-static|")
    string(REPLACE "|" ";" variant "${variant}")
    list(POP_FRONT variant name choice processor full)
    if(processor MATCHES "^x86_64")
        set(like lock-atomic)
        if(processor STREQUAL "x86_64-static")
            set(like lock-spin)
        endif()
        variant_program(${name} call_variants.cpp ${calls} LIKE ${like}
                        DEFINITIONS CALL_VARIANT=${choice})
        variant_row(calls_rows_x86_64 ${name} PROGRAM -)
    elseif(processor STREQUAL "i686")
        call_variant_for(i686 ${name} ${choice} addup-plain)
    else()
        call_variant_for(armv5t ${name} ${choice} addup-armv5t)
    endif()
    if(NOT TARGET ${name} OR NOT full)
        continue()
    endif()
    # The model's set at each small size is the truth's.
    foreach(size 2,2 3,2 2,3)
        string(REPLACE "," ";" counts "${size}")
        string(REPLACE "," "x" at "${size}")
        model_set_test(model-${name}-at-${at} ${calls} ${name} ${size}
                       TRUTH_FROM ${call_truth} ${choice} ${counts})
        list(APPEND call_tests racelab.model-${name}-at-${at})
    endforeach()
    # What the argument proves at full size.
    if(full STREQUAL "exact")
        add_test(NAME racelab.argument-of-${name}-at-full-size
                 COMMAND check_argument ${calls} ${name} full 4500000 4500000)
    elseif(full STREQUAL "line")
        add_test(NAME racelab.argument-of-${name}-at-full-size
                 COMMAND check_argument ${calls} ${name} full 0 4500000)
    else()
        model_set_test(argument-of-${name}-at-full-size ${calls} ${name} full TRUTH ${full})
    endif()
    list(APPEND call_tests racelab.argument-of-${name}-at-full-size)
endforeach()
foreach(processor x86_64 i686 armv5t)
    string(REPLACE "\\t" "\t" text "${manifest_header}\n${calls_rows_${processor}}")
    string(REPLACE "\t-\t" "\taddup\t" text "${text}")
    string(REPLACE "\\n" "\n" text "${text}")
    file(WRITE ${calls}/deliverables-${processor}.tsv "${text}")
endforeach()

# The real programs follow the model's schedules: the mutex's, whose
# workers never ask for it while another holds it; the lowest and highest
# witness of a trylock that fails; and a schedule typed in the notation in
# which worker 0 holds the mutex while worker 1 runs to its end, every one
# of its trylocks failing, so that the total lacks its 100000 additions of
# 1. A worker asked to take a lock that another holds is refused before
# anything is traced: the mutex's would wait in the kernel, the spin lock's
# trylock for ever. Where a worker waits in the kernel all the same, for a
# lock its main holds, the tracer says so once the wait has lasted as long
# as the stall it measures in CPU time, which such a wait never uses.
set(force_cases
    "mutex-forced|0|stdout|^mutex printed 4500000, as the schedule forced it to|--force mutex=4500000"
    "mutex-in-helper-forced|0|stdout|^i686-mutex-in-helper printed 4500000, as the schedule forced it to|--force i686-mutex-in-helper=4500000"
    "static-trylock-forced|0|stdout|^static-mutex-trylock printed 4500000, as the schedule forced it to|--force static-mutex-trylock=4500000"
    "trylock-fails-while-forced|0|stdout|^mutex-trylock-skips printed 4400000, as the schedule forced it to|--schedule mutex-trylock-skips=0,1*,0* --force"
    "held-mutex-refused|2|stderr|item 2, \"1\": worker 1 waits for the lock mutex, which worker 0 holds|--schedule mutex=0,1 --force"
    "spinning-trylock-refused|2|stderr|item 2, \"1[*]\": worker 1 would wait for ever|--schedule spin-trylock=0,1*,0* --force"
    "mutex-held-by-main-stops|1|stderr|did not follow the schedule: worker 0 waited 10 s in the kernel on a futex .* while worker 0 goes on to its end|--force mutex-held-by-main=4500000")
foreach(case IN LISTS force_cases)
    string(REPLACE "|" ";" case "${case}")
    list(POP_FRONT case name status stream pattern arguments)
    separate_arguments(arguments)
    add_test(NAME racelab.${name}
             COMMAND ${expect} ${status} ${stream} ${pattern} -- timeout 100 ${lab} --bin ${calls}
                     ${arguments})
    list(APPEND call_tests racelab.${name})
endforeach()
# Also a helper's load and store, into which the tracer follows the call;
# not the lowest witness of a lossy mutex, whose loss is inside one
# unlocked add (check_force's split case refuses that).
foreach(name mutex-trylock-skips i686-spin-trylock call-helper-plain i686-call-helper-plain)
    add_test(NAME racelab.force-ends-of-${name}
             COMMAND $<TARGET_FILE:check_force> ${calls} ends ${name})
    list(APPEND call_tests racelab.force-ends-of-${name})
endforeach()

# A helper named with its parameters' templates ("add_to(std::atomic<long>*,
# long)") is followed as the program's own code, not taken for an indirect
# call.
lab_case(model-follows-a-helper-named-with-templates 0 stdout
         "^  steps of thread_func: load sum. store sum$"
         --bin ${calls} --model --only call-helper-plain --size 2,2)
list(APPEND call_tests racelab.model-follows-a-helper-named-with-templates)
# A call of the library's other code is refused, naming the function where
# the call goes to the library; where the library's code is in the file,
# naming the instruction that stops the model in it.
lab_case(model-refuses-the-librarys-other-code 4 stderr
         "\"call [0-9a-f]+ <sched_yield@plt>\" calls the library's sched_yield, code outside the program that the model does not follow"
         --bin ${calls} --model --only mutex-and-yield --size 2,2)
lab_case(model-refuses-the-librarys-code-in-the-file 4 stderr
         "static-mutex-and-yield, __sched_yield at [0-9a-f]+: the model does not know the instruction \"syscall\""
         --bin ${calls} --model --only static-mutex-and-yield --size 2,2)
list(APPEND call_tests racelab.model-refuses-the-librarys-other-code
     racelab.model-refuses-the-librarys-code-in-the-file)
# A witness shows a trylock that failed as such: worker 1's second, while
# worker 0 holds the mutex, so that the total is 1.
lab_case(witness-shows-a-trylock-that-fails 0 stdout "^ +[0-9]+ +[0-9]+ +lock mutex fails +1$"
         --bin ${calls} --witness mutex-trylock-skips=1 --size 2,2)
# At full size, a run of them in one row: worker 0 holds the mutex while
# each other worker's every trylock fails, and the total stays 0.
lab_case(witness-shows-trylocks-that-fail-in-a-row 0 stdout
         "^ +2-100001 +1 +[0-9]+ +100000 steps, 0 additions: 100000 x \\(lock mutex fails\\) +0$"
         --bin ${calls} --witness mutex-trylock-skips=0)
list(APPEND call_tests racelab.witness-shows-a-trylock-that-fails
     racelab.witness-shows-trylocks-that-fail-in-a-row)
set_tests_properties(${call_tests} PROPERTIES LABELS lab TIMEOUT 180)
