# Workers whose steps take the instructions beyond additions and
# compare-and-swaps (instructions.cpp: products, divisions by a constant,
# shifts, conditional moves, bit locks, a lock given back by an exchange),
# built as lock-atomic is, and one each for ARMv5T and i686 where their
# toolchains are here. Their truths are worked out apart from the lab: a worker adding its
# step by a plain load and a store, in every order, by load_store_totals.py
# (2 workers x 2 additions, steps 0 and 1: 0,1,2; 3 x 2, steps 0, 1, 2:
# 0..6; steps 0, 1, 6: the list below); under a lock no addition is lost.
set(instructions ${CMAKE_CURRENT_BINARY_DIR}/instructions)
set(instruction_rows "")
# Each: name, INSTR_VARIANT, the totals at 2,2 and at 3,2 ("-": not tested;
# two-bit-locks' two locks let two workers in at once, as no lock would, at
# 2,2: every total of steps 0 and 1), and the bounds
# the argument proves at full size (signed-step: 100000 x (0+1+2+2+3+4+5+6+
# 7+8) at most; cmov-choice: 100000 x (0+1+2+3+4 + 1+2+3+4+5); the bit locks
# and the exchange's release: every addition, none lost). It proves none
# ("-") where a branch is on the carry of a locked btr, which it does not
# follow (bit-lock), or where each of the 100000 additions checks what it
# read (cmov-step), a path for each outcome.
set(instruction_variants
    "multiply-step|1|0,1,2|0,1,2,3,4,5,6|0 4500000"
    "signed-step|2|0,1,2|0,1,2,3,4,5,6|0 3800000"
    "shift-step|3|0,1,2|0,1,2,3,4,5,6|0 4500000"
    "cmov-step|4|0,1,2|0,1,2,3,4,5,6|-"
    "cmov-choice|10|0,1,2|0,1,2,3,4,5,6|0 2500000"
    "bit-lock|5|2|6|-"
    "xchg-release|6|2|6|4500000 4500000"
    "bit-lock-store|9|2|6|4500000 4500000"
    "bit-lock-and|12|2|6|4500000 4500000"
    "two-bit-locks|13|0,1,2|-|0 4500000")
foreach(variant IN LISTS instruction_variants)
    string(REPLACE "|" ";" variant "${variant}")
    list(GET variant 0 name)
    list(GET variant 1 choice)
    list(GET variant 2 small)
    list(GET variant 3 three)
    list(GET variant 4 bounds)
    variant_program(${name} instructions.cpp ${instructions} DEFINITIONS INSTR_VARIANT=${choice})
    variant_row(instruction_rows ${name})
    foreach(size_truth "2,2|${small}" "3,2|${three}")
        string(REPLACE "|" ";" size_truth "${size_truth}")
        list(GET size_truth 0 size)
        list(GET size_truth 1 truth)
        if(truth STREQUAL "-")
            continue()
        endif()
        string(REPLACE "," "x" at "${size}")
        model_set_test(model-${name}-at-${at} ${instructions} ${name} ${size} TRUTH ${truth})
    endforeach()
    if(NOT bounds STREQUAL "-")
        separate_arguments(bounds)
        add_test(NAME racelab.argument-of-${name}-at-full-size
                 COMMAND check_argument ${instructions} ${name} full ${bounds})
        set_tests_properties(racelab.argument-of-${name}-at-full-size PROPERTIES LABELS lab
                             TIMEOUT 120)
    endif()
endforeach()

# The argument follows a conditional move on what was read as a branch, a
# path each way, where there are few enough of them.
add_test(NAME racelab.argument-of-cmov-step-at-2x2
         COMMAND check_argument ${instructions} cmov-step 2,2 0 2)
set_tests_properties(racelab.argument-of-cmov-step-at-2x2 PROPERTIES LABELS lab TIMEOUT 60)

# A division by a register, which the model does not read: its refusal
# names the build, the routine, the instruction's address and its text.
variant_program(divide-step instructions.cpp ${instructions} DEFINITIONS INSTR_VARIANT=7)
variant_row(instruction_rows divide-step)
lab_case(model-names-the-instruction-it-cannot-read 4 stderr
         "divide-step, .anonymous namespace.::thread_func.void\\*. at [0-9a-f]+: the model does not know the instruction \"div %r[a-z0-9]+\""
         --bin ${instructions} --model --only divide-step --size 2,2)
# Built with its debug information, the refusal names the source line too.
variant_program(divide-step-lines instructions.cpp ${instructions} DEFINITIONS INSTR_VARIANT=7)
target_compile_options(divide-step-lines PRIVATE -g)
variant_row(instruction_rows divide-step-lines)
lab_case(model-names-the-line-it-cannot-read 4 stderr
         "divide-step-lines, .* at [0-9a-f]+: the model does not know the instruction \"div %r[a-z0-9]+\" \\(instructions.cpp:[0-9]+\\)$"
         --bin ${instructions} --model --only divide-step-lines --size 2,2)
set_tests_properties(racelab.model-names-the-instruction-it-cannot-read
                     racelab.model-names-the-line-it-cannot-read PROPERTIES TIMEOUT 20)

string(REPLACE "\\t" "\t" text "${manifest_header}\n${instruction_rows}")
file(WRITE ${instructions}/deliverables-x86_64.tsv "${text}")

# A variant built for another processor with its toolchain and the
# project's flags, where the toolchain is here, in its own folder with its
# manifest row; then the model's set at each size given ("SIZE|TOTALS"),
# and the argument's bounds at full size.
function(cross_variant name processor prefix flags choice bounds)
    find_program(${processor}_compiler ${prefix}-g++)
    find_program(${processor}_objdump ${prefix}-objdump)
    if(NOT ${processor}_compiler OR NOT ${processor}_objdump)
        return()
    endif()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/instructions-${processor})
    separate_arguments(flags)
    add_custom_command(
        OUTPUT ${dir}/${name}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${${processor}_compiler} -std=c++20 ${flags} -O2 -fstack-protector-strong
                -D_FORTIFY_SOURCE=2 -DINSTR_VARIANT=${choice} -I${CMAKE_CURRENT_SOURCE_DIR}
                -I${PROJECT_SOURCE_DIR}/common -static -pthread
                ${CMAKE_CURRENT_SOURCE_DIR}/instructions.cpp -o ${dir}/${name}
        DEPENDS instructions.cpp variant_workers.hpp
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${dir}/${name})
    set(row "")
    variant_row(row ${name} PROCESSOR ${processor} OBJDUMP ${${processor}_objdump})
    file(WRITE ${dir}/deliverables-${processor}.tsv "${manifest_header}\n${row}")
    foreach(size_truth IN LISTS ARGN)
        string(REPLACE "|" ";" size_truth "${size_truth}")
        list(GET size_truth 0 size)
        list(GET size_truth 1 truth)
        string(REPLACE "," "x" at "${size}")
        model_set_test(model-${name}-at-${at} ${dir} ${name} ${size} TRUTH ${truth})
    endforeach()
    separate_arguments(bounds)
    add_test(NAME racelab.argument-of-${name}-at-full-size
             COMMAND check_argument ${dir} ${name} full ${bounds})
    set_tests_properties(racelab.argument-of-${name}-at-full-size PROPERTIES LABELS lab
                         TIMEOUT 120)
endfunction()

# ARM: the shifted operands, lsl and lsr by a register, asr and mul, one
# worker's step of them all (steps 0, 1 and 6 for workers 0, 1 and 2); at
# full size worker i adds 2 (3i / 2) + i^2 - 2i, 325 in all for workers 0
# to 9 (none of these wraps): at most 100000 x 325.
cross_variant(arm-step armv5t arm-linux-gnueabi "-march=armv5t -marm -mfloat-abi=soft" 8
              "0 32500000" "2,2|0,1,2" "3,2|0,1,2,6,7,8,12,13,14")
# i686: a 64-bit shift of two halves, shld and shrd among it; each worker
# adds v, a plain load then a store, as addup-plain does.
cross_variant(wide-shift-step i686 i686-linux-gnu "-march=i686" 11 "0 4500000"
              "2,2|0,1,2" "3,2|0,1,2,3,4,5,6")
