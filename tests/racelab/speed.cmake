# Locks the argument proves nothing of (given_up_locks.cpp): a test-and-set
# lock of exchanges, released by a store (tas-lock) or by a sequentially
# consistent store, an xchg (tas-lock-xchg), and a ticket lock (ticket-lock).
# Worked out by hand: each addition is made while holding the lock, which
# lets one worker in at a time, so every run ends with 4500000 (worker i
# adds i 100000 times); at 2 workers x 2 additions, 2. Whatever the model
# proves or gives up, its bounds must hold that total, and its set at a
# small size must be exactly it.
set(given_up ${CMAKE_CURRENT_BINARY_DIR}/given-up)
set(given_up_rows "")
foreach(variant "tas-lock|1" "tas-lock-xchg|3" "ticket-lock|2")
    string(REPLACE "|" ";" variant "${variant}")
    list(GET variant 0 name)
    list(GET variant 1 choice)
    variant_program(${name} given_up_locks.cpp ${given_up} DEFINITIONS GIVEN_UP_LOCK=${choice})
    variant_row(given_up_rows ${name} PROGRAM lock LOW 4500000)
    model_set_test(model-${name}-claims-nothing-false ${given_up} ${name} full
                   TRUTH holds:4500000 TIMEOUT 120)
    model_set_test(model-${name}-at-2x2 ${given_up} ${name} 2,2 TRUTH 2 TIMEOUT 120)
endforeach()
string(REPLACE "\\t" "\t" text "${manifest_header}\n${given_up_rows}")
file(WRITE ${given_up}/deliverables-x86_64.tsv "${text}")

# A value outside the bounds the argument proves is ruled out with them as
# the reason; one within them that no schedule reaches, of a lock the
# argument gives up on, is said not to be known (status 3), never ruled out;
# and the total every run of that lock ends with has its schedule. Each:
# name, status, stream, pattern, arguments.
set(quick_answers
    "witness-beyond-the-bounds|1|stderr|: 4500001 is not allowed .*: it lies outside the bounds 0..4500000: |--witness addup-plain=4500001"
    "force-beyond-the-bounds|1|stderr|cannot end with -1: it lies outside the bounds 0..4500000: |--force addup-plain=-1"
    "witness-where-no-bound-is-proved|3|stderr|: 12345 lies within the bounds .*, but the model cannot tell|--bin ${given_up} --witness tas-lock=12345"
    "witness-of-a-lock-given-up-on|0|stdout|: a schedule that ends with 4500000$|--bin ${given_up} --witness ticket-lock=4500000")
foreach(case IN LISTS quick_answers)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 status)
    list(GET case 2 stream)
    list(GET case 3 pattern)
    list(GET case 4 arguments)
    separate_arguments(arguments)
    lab_case(${name} ${status} ${stream} "${pattern}" ${arguments})
    set_tests_properties(racelab.${name} PROPERTIES TIMEOUT 120)
endforeach()
