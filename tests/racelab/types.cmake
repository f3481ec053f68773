# The changes and totals a teacher tries first (types_variants.cpp): other
# steps, subtraction, totals of 1, 2, 4 and 8 bytes, signed or not, a total
# that starts where its initializer puts it, and one beside a neighbour in a
# struct. At a small size the model's exhaustive set must be the truth that
# race_truth works out apart from the lab; at full size the argument's
# bounds must be those worked out by hand below, exact only where every
# run prints one value.
add_executable(race_truth race_truth.cpp)
set(types ${CMAKE_CURRENT_BINARY_DIR}/types)
set(types_rows "")
# Each: a name; the total's type, the step of worker v, the update (0 load
# and store of it plus the step, 1 fetch_add, 2 load and store of it less
# the step, 3 fetch_sub), the start and the neighbour (types_variants.cpp);
# the least and largest value its row allows, as its type does; the small
# size and race_truth's arguments for it; the argument's bounds at full
# size (10 workers x 100000 additions), by hand:
#   step-odd      2v+1: 100000 x (1 + 3 + ... + 19) = 10000000
#   step-seven    7v: 7 x 4500000
#   step-one      1 each: 10 x 100000
#   step-zero     nothing is ever changed
#   subtract      v taken away: down to -4500000, a signed long
#   fetch-sub     the same, every change kept
#   subtract-wrap an unsigned int less v: its first store wraps, and every
#                 value of the type is within the bounds (none is proved)
#   u16-plain     the changes pass 65535: none is proved
#   u16-atomic    4500000 mod 2^16 = 43552, the type's wrap
#   u8-atomic     4500000 mod 2^8 = 32
#   s16-atomic    43552 - 2^16 = -21984
#   s8-plain      81v wraps at once: none is proved
#   start-1000    the initializer's 1000, plus 0 to 4500000
#   start-atomic  1000 + 4500000
#   neighbour     an int at the start of an 8-byte struct: 0..4500000
#   neighbour-atomic  4500000, whatever the neighbour holds
#   step-huge     2^61 v: the sums of the changes pass what 8 bytes hold,
#                 plain or atomic: none is proved, never a wrapped sum
set(types_variants
    "step-odd|unsigned long|2 * v + 1|0|0|0|0|10000000|2,2|plain 8 unsigned 0 2 1 3|0|10000000"
    "step-seven|unsigned long|7 * v|0|0|0|0|31500000|3,2|plain 8 unsigned 0 2 0 7 14|0|31500000"
    "step-one|unsigned long|1|0|0|0|0|1000000|2,2|plain 8 unsigned 0 2 1 1|0|1000000"
    "step-zero|unsigned long|0|0|0|0|0|0|2,2|plain 8 unsigned 0 2 0 0|0|0"
    "subtract|long|v|2|0|0|-4500000|0|2,2|plain 8 signed 0 2 0 -1|-4500000|0"
    "fetch-sub|long|v|3|0|0|-4500000|-4500000|3,2|atomic 8 signed 0 2 0 -1 -2|-4500000|-4500000"
    "subtract-wrap|unsigned|v|2|0|0|0|4294967295|2,2|plain 4 unsigned 0 2 0 -1|0|4294967295"
    "u16-plain|std::uint16_t|v|0|0|0|0|65535|3,2|plain 2 unsigned 0 2 0 1 2|0|65535"
    "u16-atomic|std::uint16_t|v|1|0|0|43552|43552|3,2|atomic 2 unsigned 0 2 0 1 2|43552|43552"
    "u8-atomic|std::uint8_t|v|1|0|0|32|32|3,2|atomic 1 unsigned 0 2 0 1 2|32|32"
    "s16-atomic|std::int16_t|v|1|0|0|-21984|-21984|3,2|atomic 2 signed 0 2 0 1 2|-21984|-21984"
    "s8-plain|std::int8_t|81 * v|0|0|0|-128|127|3,2|plain 1 signed 0 2 0 81 162|-128|127"
    "start-1000|unsigned long|v|0|1000|0|1000|4501000|2,2|plain 8 unsigned 1000 2 0 1|1000|4501000"
    "start-atomic|unsigned long|v|1|1000|0|4501000|4501000|3,2|atomic 8 unsigned 1000 2 0 1 2|4501000|4501000"
    "neighbour|int|v|0|0|1|0|4500000|2,2|plain 4 signed 0 2 0 1|0|4500000"
    "neighbour-atomic|int|v|1|0|1|4500000|4500000|3,2|atomic 4 signed 0 2 0 1 2|4500000|4500000"
    "step-huge|long|(1L << 61) * v|0|0|0|-9223372036854775808|9223372036854775807|2,2|plain 8 signed 0 2 0 2305843009213693952|-9223372036854775808|9223372036854775807"
    "step-huge-atomic|long|(1L << 61) * v|1|0|0|-9223372036854775808|9223372036854775807|2,2|atomic 8 signed 0 2 0 2305843009213693952|-9223372036854775808|9223372036854775807")
foreach(variant IN LISTS types_variants)
    string(REPLACE "|" ";" variant "${variant}")
    list(POP_FRONT variant name total step update start neighbour low high size truth
         argued_low argued_high)
    variant_program(types-${name} types_variants.cpp ${types} OUTPUT_NAME ${name}
                    DEFINITIONS "TOTAL=${total}" "STEP=${step}" UPDATE=${update} START=${start}
                                NEIGHBOUR=${neighbour})
    set(variable sum)
    if(neighbour)
        set(variable shared)
    endif()
    variant_row(types_rows ${name} LOW ${low} HIGH ${high} VARIABLE ${variable})
    separate_arguments(truth)
    model_set_test(model-of-${name}-is-its-truth ${types} ${name} ${size}
                   TRUTH_FROM $<TARGET_FILE:race_truth> ${truth})
    add_test(NAME racelab.argument-of-${name}-at-full-size
             COMMAND check_argument ${types} ${name} full ${argued_low} ${argued_high})
    set_tests_properties(racelab.model-of-${name}-is-its-truth
                         racelab.argument-of-${name}-at-full-size PROPERTIES LABELS lab TIMEOUT 120)
endforeach()
file(WRITE ${types}/deliverables-x86_64.tsv "${manifest_header}\n${types_rows}")
# The whole model at full size: it claims nothing its truth contradicts.
# Each: a name and what check_model holds it to, by hand: the totals two
# schedules reach, every worker in turn (every change kept) and the lost
# update (worker 0 loads the start, the others finish, worker 0 stores and
# makes its other additions), which its bounds must hold, claiming no one
# value; or the one value every run ends with. (step-seven's set is exact:
# every multiple of 7 up to 31500000, the others ruled out one gap at a
# time, half a gigabyte of text; its argument alone is checked above.)
set(types_at_full_size
    "step-odd|holds:100000,10000000"
    "step-one|holds:100000,1000000" "step-zero|set:0" "subtract|holds:-4500000,0"
    "fetch-sub|set:-4500000" "subtract-wrap|holds:0,4290467296" "u16-plain|holds:0,43552"
    "u16-atomic|set:43552" "u8-atomic|set:32" "s16-atomic|set:-21984" "s8-plain|holds:0,32"
    "start-1000|holds:1000,4501000" "start-atomic|set:4501000" "neighbour|holds:0,4500000"
    "neighbour-atomic|set:4500000")
foreach(case IN LISTS types_at_full_size)
    string(REPLACE "|" ";" case "${case}")
    list(POP_FRONT case name check)
    model_set_test(model-of-${name}-at-full-size ${types} ${name} full TRUTH ${check}
                   TIMEOUT 300)
endforeach()
# Where the changes stay within the type, the argument proves bounds for a
# total of two bytes too, each loaded zero-extended, added to in a whole
# register and stored back in its two bytes: 0 to 2 x (0 + 1 + 2) at 3 x 2.
add_test(NAME racelab.argument-of-u16-plain-within-its-type
         COMMAND check_argument ${types} u16-plain 3,2 0 6)
set_tests_properties(racelab.argument-of-u16-plain-within-its-type PROPERTIES LABELS lab
                     TIMEOUT 60)

# The same on the 32-bit processors, whose trees build them (types_cross.cmake).
include(${CMAKE_CURRENT_SOURCE_DIR}/types_cross.cmake)
if(DEMO_CROSS_TREES)
    foreach(processor i686 armv5t)
        set(cross_types ${CMAKE_BINARY_DIR}/${processor}/racelab-types)
        foreach(variant IN LISTS types_cross_variants)
            string(REPLACE "|" ";" variant "${variant}")
            list(POP_FRONT variant name total step update start neighbour low high size truth
                 argued_low argued_high)
            if(name IN_LIST types_cross_refused_${processor})
                continue()
            endif()
            set(test ${processor}-${name})
            separate_arguments(truth)
            model_set_test(model-of-${test}-is-its-truth ${cross_types} ${name} ${size}
                           TRUTH_FROM $<TARGET_FILE:race_truth> ${truth})
            add_test(NAME racelab.argument-of-${test}-at-full-size
                     COMMAND check_argument ${cross_types} ${name} full ${argued_low}
                             ${argued_high})
            set_tests_properties(racelab.model-of-${test}-is-its-truth
                                 racelab.argument-of-${test}-at-full-size
                                 PROPERTIES LABELS lab TIMEOUT 120)
        endforeach()
    endforeach()
    # A byte or two loaded zero-extended, on each: bounds proved within the type.
    foreach(case "i686|u16-plain" "armv5t|u8-plain")
        string(REPLACE "|" ";" case "${case}")
        list(POP_FRONT case processor name)
        add_test(NAME racelab.argument-of-${processor}-${name}-within-its-type
                 COMMAND check_argument ${CMAKE_BINARY_DIR}/${processor}/racelab-types ${name} 3,2
                         0 6)
        set_tests_properties(racelab.argument-of-${processor}-${name}-within-its-type PROPERTIES
                             LABELS lab TIMEOUT 60)
    endforeach()
    lab_case(model-of-i686-neighbour-wide-says-its-writes-apart 2 stderr
             "wrote shared 2 times .at 2 offsets of its 8 bytes, all read as the result., not once for each addition$"
             --bin ${CMAKE_BINARY_DIR}/i686/racelab-types --model --only neighbour-wide --size 2,2)
    set_tests_properties(racelab.model-of-i686-neighbour-wide-says-its-writes-apart PROPERTIES
                         TIMEOUT 60)
endif()

# A row that names no kind of code with a lesson (a teacher's own program):
# --explain shows its worker's loop with the model's steps, and no lesson.
lab_case(explain-without-a-lesson 0 stdout "^step-one .x86_64.: no lesson is told of its code. its steps are load, store$"
         --bin ${types} --explain --only step-one)
# step-one's lowest total with a schedule, 100000 (worker 0 holds the start
# while the others' additions are overwritten), is not its set's lowest:
# values below it are not ruled out, and the line does not call it lowest.
lab_case(model-lowest-only-where-it-is 0 stdout "^  least with a schedule 100000: "
         --bin ${types} --model --only step-one)
set_tests_properties(racelab.model-lowest-only-where-it-is PROPERTIES TIMEOUT 120)
# Every seventh total allowed, the six between each ruled out for one
# reason: told in a line each, the first and last ranges and how many.
lab_case(model-tells-many-ranges-short 0 stdout "^  ruled out: 1..6, 8..13, .*, 31499994..31499999 .4500000 ranges.: "
         --bin ${types} --model --only step-seven)
# Its set takes some 2 GB: run alone, not beside the searches.
set_tests_properties(racelab.model-tells-many-ranges-short PROPERTIES TIMEOUT 300 RUN_SERIAL ON)
# A 16-bit total's updates each add the worker's own step modulo 2^16: the
# chains give up for the true reason, the total passing 65535, not for
# updates said to add different amounts.
lab_case(model-says-a-narrow-total-wraps 0 stdout "^  which other values in the bounds can occur is not known at this size: a chain of updates could pass an end of the result's type$"
         --bin ${types} --model --only u16-plain)
set_tests_properties(racelab.model-says-a-narrow-total-wraps PROPERTIES TIMEOUT 120)
