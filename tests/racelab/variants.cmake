# The test tree's variants of the lab's programs, each built as a
# deliverable is, listed in a manifest of its folder as the lab reads the
# deliverables, and its model checked against a truth worked out apart
# from the lab.

# Builds variant NAME from SOURCE for x86-64 as deliverable LIKE is
# (lock-atomic by default) into FOLDER, with DEFINITIONS; unoptimised
# (variant_unoptimised) where UNOPTIMISED; named OUTPUT_NAME there where
# that is given.
function(variant_program name source folder)
    cmake_parse_arguments(PARSE_ARGV 3 variant "UNOPTIMISED" "LIKE;OUTPUT_NAME" "DEFINITIONS")
    if(NOT variant_LIKE)
        set(variant_LIKE lock-atomic)
    endif()
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE demo_common)
    demo_build_like(${name} ${variant_LIKE})
    if(variant_UNOPTIMISED)
        target_link_libraries(${name} PRIVATE variant_unoptimised)
    endif()
    if(variant_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${variant_DEFINITIONS})
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
    if(variant_OUTPUT_NAME)
        set_target_properties(${name} PROPERTIES OUTPUT_NAME ${variant_OUTPUT_NAME})
    endif()
endfunction()

# Appends to the variable ROWS the manifest row of variant NAME. By default
# it is addup's: 10 workers of thread_func, each given its index, making
# 100000 additions to `sum`, which prints between 0 and 4500000; built for
# this tree's processor and read by its objdump, with no launcher or
# codegen kind.
function(variant_row variant_rows_out name)
    cmake_parse_arguments(PARSE_ARGV 2 row ""
                          "PROGRAM;PROCESSOR;LAUNCHER;OBJDUMP;LOW;HIGH;CODEGEN;WORKERS;ITERATIONS;VARIABLE"
                          "")
    foreach(field_default "PROGRAM|addup" "PROCESSOR|${CMAKE_SYSTEM_PROCESSOR}"
                          "OBJDUMP|${CMAKE_OBJDUMP}" "LOW|0" "HIGH|4500000"
                          "WORKERS|thread_func 10 index" "ITERATIONS|100000" "VARIABLE|sum")
        string(REPLACE "|" ";" field_default "${field_default}")
        list(POP_FRONT field_default field default)
        if(NOT DEFINED row_${field})
            set(row_${field} "${default}")
        endif()
    endforeach()
    set(${variant_rows_out}
        "${${variant_rows_out}}${name}\t${row_PROGRAM}\t${row_PROCESSOR}\t${row_LAUNCHER}\t${row_OBJDUMP}\t0\tsum is: \t${row_LOW}\t${row_HIGH}\tadditions\t${row_CODEGEN}\t${row_WORKERS}\t${row_ITERATIONS}\t${row_VARIABLE}\t\t\n"
        PARENT_SCOPE)
endfunction()

# The test racelab.TEST: the model of NAME, from the manifest in FOLDER, at
# SIZE (A,B or full), saved as JSON, is what check_model is told: NAME=TRUTH
# (a set of totals, "holds:" the totals a set must hold, ...), or with
# TRUTH_FROM the totals that command prints. TIMEOUT: 60 s by default.
function(model_set_test test folder name size)
    cmake_parse_arguments(PARSE_ARGV 4 model "" "TRUTH;TIMEOUT" "TRUTH_FROM")
    set(json ${folder}/${test}.json)
    set(model_and_check
        "\"$0\" --bin '${folder}' --model --only ${name} --size ${size} --json '${json}' >/dev/null && \"$1\" '${folder}' '${json}' ${name}")
    if(model_TRUTH_FROM)
        list(POP_FRONT model_TRUTH_FROM command)
        list(JOIN model_TRUTH_FROM " " arguments)
        add_test(NAME racelab.${test}
                 COMMAND sh -c "truth=$(\"$2\" ${arguments}) && ${model_and_check}=$truth" ${lab}
                         ${check_model} ${command})
    else()
        add_test(NAME racelab.${test} COMMAND sh -c "${model_and_check}=${model_TRUTH}" ${lab}
                                              ${check_model})
    endif()
    if(NOT model_TIMEOUT)
        set(model_TIMEOUT 60)
    endif()
    set_tests_properties(racelab.${test} PROPERTIES LABELS lab TIMEOUT ${model_TIMEOUT})
endfunction()
