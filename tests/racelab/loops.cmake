# Workers whose loops are not one count tested at one exit
# (loop_variants.cpp): a small size is made of them only where every worker
# then makes the additions the size names; otherwise the size is refused, and
# the refusal says why.
#
# The truths, worked out by hand. Each variant's addition is a plain load
# then a separate store of what it loaded plus the worker's index, so at 2
# workers x N additions worker 0 stores back what it loaded and worker 1
# adds 1 N times: worker 0 can load 0 first, wait for worker 1 to finish and
# store last, ending at 0; it can load after worker 1's k-th addition and
# store last, ending at k; no store writes more than worker 1's N additions
# make. So every total 0..N, and no other. even-lock's lock, taken on every
# other pass by both workers, orders only the locked additions: worker 0's
# unlocked one still loads and stores around all of worker 1's, so the
# same 0..N. At full size each can lose every addition (worker 0 loads 0
# first and stores last) and none adds more than all of them: 0..4500000.
#
#   name                    build  size  truth
#   two-additions-a-pass    -O2    2,2   0..2 (the count halved: 2 a pass)
#   two-exits               -O0    2,3   0..3 (the count tested twice a pass)
#   even-lock               -O2    2,2   0..2 (two compares of the count)
#   even-lock-o0            -O0    2,3   0..3
#   count-in-memory-o0      -O0    2,3   0..3 (the count a local in memory)
#   count-down-o0           -O0    2,3   0..3 (passes left, a local stepped)
#   break-exit              -O2    2,2   0..2
#   tail-addition(-o0)      both   refused: each worker makes one addition
#                                  after its loop
#   skip-odd(-o0)           both   refused: a pass of two adds once
set(loops ${CMAKE_CURRENT_BINARY_DIR}/loops)
set(loop_rows "")
foreach(variant "two-additions-a-pass|1|" "two-exits|1|o0" "even-lock|2|" "even-lock-o0|2|o0"
                "count-in-memory-o0|5|o0" "count-down-o0|7|o0" "break-exit|6|" "tail-addition|3|"
                "tail-addition-o0|3|o0" "skip-odd|4|" "skip-odd-o0|4|o0")
    string(REPLACE "|" ";" variant "${variant}")
    list(GET variant 0 name)
    list(GET variant 1 choice)
    list(GET variant 2 unoptimised)
    if(unoptimised)
        set(unoptimised UNOPTIMISED)
    endif()
    variant_program(${name} loop_variants.cpp ${loops} ${unoptimised}
                    DEFINITIONS LOOP_VARIANT=${choice})
    variant_row(loop_rows ${name})
endforeach()
string(REPLACE "\\t" "\t" text "${manifest_header}\n${loop_rows}")
file(WRITE ${loops}/deliverables-x86_64.tsv "${text}")

foreach(variant "two-additions-a-pass|2,2|0,1,2" "two-exits|2,3|0,1,2,3"
                "even-lock|2,2|0,1,2" "even-lock-o0|2,3|0,1,2,3"
                "count-in-memory-o0|2,3|0,1,2,3" "count-down-o0|2,3|0,1,2,3"
                "break-exit|2,2|0,1,2")
    string(REPLACE "|" ";" variant "${variant}")
    list(GET variant 0 name)
    list(GET variant 1 size)
    list(GET variant 2 truth)
    string(REPLACE "," "x" at "${size}")
    model_set_test(model-of-loop-${name}-at-${at} ${loops} ${name} ${size} TRUTH ${truth})
endforeach()
# The argument at full size, where it proves bounds: two-exits' flag read
# by sete and even-lock-o0's lock at -O0 are a branch on a value it does
# not follow, and it says "no bound proved".
foreach(name two-additions-a-pass even-lock count-in-memory-o0 break-exit)
    add_test(NAME racelab.argument-of-loop-${name}-at-full-size
             COMMAND check_argument ${loops} ${name} full 0 4500000)
    set_tests_properties(racelab.argument-of-loop-${name}-at-full-size PROPERTIES LABELS lab
                         TIMEOUT 60)
endforeach()

# A size is what it says: at each size the model takes, every worker run
# alone makes the additions the size names, counted by check_size_labels
# from its own steps; where the workers cannot be made to, the size is
# refused, and the refusal says why. Every modelled build, the other test
# trees' variants and these: the proof variants without a loop make one
# addition whatever the size, so only their full size is theirs.
add_executable(check_size_labels check_size_labels.cpp)
target_link_libraries(check_size_labels PRIVATE racelab_core)
target_include_directories(check_size_labels PRIVATE ${PROJECT_SOURCE_DIR}/tests)
set(not_a_loop "as many whatever its loop's count")
set(outside "1 addition more than its loop's passes")
set(skipping "its loop's passes do not each make one addition")
foreach(case "modelled|${bin}|2,2|${modelled_names}"
             "modelled|${bin}|3,4|${modelled_names}"
             "unlocked|${unlocked}|2,2|unlocked-xadd,unlocked-cmpxchg,address-by-lea,constant-step,named-like-a-lock,lock-reset-outside,red-zone-locals,constant-step-o0,lock-atomic-o0"
             "proof|${proof}|2,2|adds-extra,two-loads,two-locks,xchg-store,retry-adds-more,locked-checkact=${not_a_loop},locked-reload=${not_a_loop},guarded-below-0=${not_a_loop}"
             "loops|${loops}|2,2|two-additions-a-pass,two-exits,even-lock,even-lock-o0,count-in-memory-o0,count-down-o0,break-exit,tail-addition=${outside},tail-addition-o0=${outside},skip-odd=${skipping},skip-odd-o0=${skipping}"
             "loops|${loops}|3,3|two-exits,even-lock,even-lock-o0,count-in-memory-o0,count-down-o0,break-exit,two-additions-a-pass=multiple of 2")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 tree)
    list(GET case 1 dir)
    list(GET case 2 size)
    list(GET case 3 names)
    string(REPLACE "," ";" names "${names}")
    string(REPLACE "," "x" at "${size}")
    add_test(NAME racelab.size-labels-of-${tree}-at-${at}
             COMMAND check_size_labels ${dir} ${size} ${names})
    set_tests_properties(racelab.size-labels-of-${tree}-at-${at} PROPERTIES LABELS lab TIMEOUT 120)
endforeach()

# Every value --witness has a schedule for, --force follows: where the set
# is not exact, --witness finds its schedule in the whole model, and --force
# asks the model the same way. The values, worked out by hand:
# locked-checkact and locked-reload end at 50 where every consumer comes
# before any producer, and at 0 where each comes after five more; at
# guarded-below-0 every consumer loads 0 before any producer (5), or
# producer 0 loads 0, the other four add, one consumer takes 5 from 4 and
# the rest see -1, then producer 0 stores its 1 (1), or every producer comes
# first and one consumer takes 5 away (0); at two-locks worker 1 loads under
# its own lock while every even worker runs to its end, and its store
# overwrites them all, leaving the odd workers' 25000 of 45000; two-exits'
# and count-down-o0's worker 0 loads 0 first and stores it last (0).
add_test(NAME racelab.witness-values-are-forced
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_witness_forced.sh ${lab} ${proof} 120
                 locked-checkact=50 locked-reload=50 locked-checkact=0 guarded-below-0=5
                 guarded-below-0=1 guarded-below-0=0 two-locks=25000)
add_test(NAME racelab.witness-values-are-forced-of-loops
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_witness_forced.sh ${lab} ${loops} 200
                 two-exits=0 count-down-o0=0)
set_tests_properties(racelab.witness-values-are-forced racelab.witness-values-are-forced-of-loops
                     PROPERTIES LABELS lab TIMEOUT 600)

# The command line says the refusal as the model gives it, in every mode
# that takes a size: --schedule too follows only a size that is one.
lab_case(model-refuses-passes-that-do-not-add 2 stderr "^racelab: skip-odd: its workers do not make the 100000 additions each that its description gives: worker 0 alone, set to make 2 additions, made 1 .and 2 set to make 4.: its loop's passes do not each make one addition$"
         --bin ${loops} --model --only skip-odd --size 2,2)
lab_case(schedule-refuses-part-of-a-pass 2 stderr "^racelab: --size: two-additions-a-pass's loop makes 2 additions a pass"
         --bin ${loops} --schedule two-additions-a-pass=0* --size 2,3)
# Both exits of two-exits' loop shortened, each worker makes 3 additions,
# not 4: the one after the other add them all.
lab_case(schedule-at-a-size-makes-its-additions 0 stdout "^sum is: 3$"
         --bin ${loops} --schedule two-exits=0*,1* --size 2,3)
set_tests_properties(racelab.model-refuses-passes-that-do-not-add
                     racelab.schedule-refuses-part-of-a-pass
                     racelab.schedule-at-a-size-makes-its-additions PROPERTIES TIMEOUT 30)
