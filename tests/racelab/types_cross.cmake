# The variants of types_variants.cpp on the 32-bit processors, built in each
# processor's own tree into racelab-types/ with its manifest, and modelled
# by the x86-64 tree's lab (types.cmake): the steps, the subtraction and the
# narrow totals are read there as they are on x86-64. Each: a name; the
# total's type, the step of worker v, the update, the start and the
# neighbour (as in types.cmake); the least and largest value its row allows;
# the small size and race_truth's arguments for it (a long is 4 bytes
# here); the argument's bounds at full size, by hand:
#   step-odd    100000 x (1 + 3 + ... + 19)
#   step-plus3  v + 3, made without a shift: 100000 x (45 + 30)
#   step-one    1 each: 10 x 100000
#   subtract    v taken away, down to -4500000
#   fetch-sub   the same, every change kept
#   u16-plain   the changes pass 65535: none is proved
#   u8-plain    the same past 255
#   u16-one     1 each, 1000000 in all: past 65535 too
#   start-1000  the initializer's 1000, plus 0 to 4500000
#   neighbour   a short at the start of a 4-byte struct: 0..4500000 fits
#               no short, so none is proved
set(types_cross_variants
    "step-odd|unsigned long|2 * v + 1|0|0|0|0|10000000|2,2|plain 4 unsigned 0 2 1 3|0|10000000"
    "step-plus3|unsigned long|v + 3|0|0|0|0|7500000|2,2|plain 4 unsigned 0 2 3 4|0|7500000"
    "step-one|unsigned long|1|0|0|0|0|1000000|2,2|plain 4 unsigned 0 2 1 1|0|1000000"
    "subtract|long|v|2|0|0|-4500000|0|2,2|plain 4 signed 0 2 0 -1|-4500000|0"
    "fetch-sub|long|v|3|0|0|-4500000|-4500000|3,2|atomic 4 signed 0 2 0 -1 -2|-4500000|-4500000"
    "u16-plain|std::uint16_t|v|0|0|0|0|65535|3,2|plain 2 unsigned 0 2 0 1 2|0|65535"
    "u8-plain|std::uint8_t|v|0|0|0|0|255|3,2|plain 1 unsigned 0 2 0 1 2|0|255"
    "u16-one|std::uint16_t|1|0|0|0|0|65535|3,2|plain 2 unsigned 0 2 1 1 1|0|65535"
    "start-1000|unsigned long|v|0|1000|0|1000|4501000|2,2|plain 4 unsigned 1000 2 0 1|1000|4501000"
    "neighbour|std::int16_t|v|0|0|1|-32768|32767|2,2|plain 2 signed 0 2 0 1|-32768|32767"
    "neighbour-wide|int|v|0|0|1|0|4500000|2,2|plain 4 signed 0 2 0 1|0|4500000")
# Those the model refuses on a processor, with the reason: an int beside
# another in a struct of 8 bytes, wider than the 32-bit registers: as wide
# a total may be written in halves, and the struct is read whole, a total
# of 8 bytes, whose two writes for each addition are refused (types.cmake).
set(types_cross_refused_i686 neighbour-wide)
set(types_cross_refused_armv5t neighbour-wide)
# The deliverable each processor's variants are built like.
set(types_cross_like_i686 addup-plain)
set(types_cross_like_armv5t addup-armv5t)

if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND DEFINED types_cross_like_${CMAKE_SYSTEM_PROCESSOR})
    include(${CMAKE_CURRENT_LIST_DIR}/variants.cmake)
    set(types ${CMAKE_BINARY_DIR}/racelab-types)
    set(rows "")
    foreach(variant IN LISTS types_cross_variants)
        string(REPLACE "|" ";" variant "${variant}")
        list(POP_FRONT variant name total step update start neighbour low high)
        variant_program(types-${name} ${CMAKE_CURRENT_LIST_DIR}/types_variants.cpp ${types}
                        LIKE ${types_cross_like_${CMAKE_SYSTEM_PROCESSOR}} OUTPUT_NAME ${name}
                        DEFINITIONS "TOTAL=${total}" "STEP=${step}" UPDATE=${update}
                                    START=${start} NEIGHBOUR=${neighbour})
        target_include_directories(types-${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
        set(variable sum)
        if(neighbour)
            set(variable shared)
        endif()
        variant_row(rows ${name} LOW ${low} HIGH ${high} VARIABLE ${variable})
    endforeach()
    file(WRITE ${types}/deliverables-${CMAKE_SYSTEM_PROCESSOR}.tsv
         "name\tprogram\tprocessor\tlauncher\tobjdump\tlines\tresult_prefix\tresult_min\tresult_max\tmeasures\tcodegen\tworkers\titerations\tresult_variable\tbudget_factor\tside_by_side\n${rows}")
endif()
