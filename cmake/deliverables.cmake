# Every program the project delivers, declared once. Each build tree builds
# and tests the rows of its own processor; the tests and the race lab read
# what each row must show from here.
#
#   PROGRAM    the folder (and source file) of the program
#   PROCESSOR  one of cmake/processors.cmake: the tree that builds it
#   LINK       static or dynamic
#   PIE        ON for a position-independent executable, OFF for fixed-address
#   CHOICES    the build-time choices, as preprocessor definitions
#   LINES      the lines printed before the result, in order
#   RESULT     the text before the number on the last line, and the lowest and
#              highest number a correct run may print (equal when exact)
#   MEASURES   additions: the result is a total of additions, RESULT's maximum
#              when none is lost; items: the result is a count left over
#   CODEGEN    what the worker's machine code must show (tests/check_codegen.cpp)
#   ALLOWED    optional: the lowest and highest number the model allows at full
#              size, where RESULT's range holds one that cannot occur; every
#              number between them is allowed
#   BUDGET_FACTOR  optional: how many of the race lab's time budgets its runs
#              get on each CPU count, where one would seldom show what it is
#              about
#   SIDE_BY_SIDE  ON where its runs leave their CPUs idle nearly all the
#              time: the lab runs it side by side on disjoint sets of CPUs

# The programs' workers, sizes and result variables, the sizes read from
# their sources.
demo_program(addup WORKERS "thread_func NUM_THREADS index" ITERATIONS NUM_ITER RESULT sum)
demo_program(lock WORKERS "thread_func NUM_THREADS index" ITERATIONS NUM_ITER RESULT sum)
demo_program(checkact WORKERS "produce NUM_PRODUCERS null" "consume NUM_CONSUMERS null"
             RESULT num_items)

# Worker i adds i, NUM_ITER times: the total when no addition is lost.
demo_program_constant(addup NUM_THREADS workers)
demo_program_constant(addup NUM_ITER additions)
math(EXPR EXACT_SUM "${additions} * ${workers} * (${workers} - 1) / 2")
set(SUM_LINE "sum is: ")
# Each producer adds one item; each consumer takes five away at most once.
demo_program_constant(checkact NUM_PRODUCERS producers)
demo_program_constant(checkact NUM_CONSUMERS consumers)
math(EXPR FEWEST_ITEMS "-5 * ${consumers}")
# Every consumer taking five needs a stale check by each, which the first
# consumer's first load, of 0 before anything was stored, cannot be.
math(EXPR FEWEST_ALLOWED "${FEWEST_ITEMS} + 1")

demo_deliverable(addup-atomic
    PROGRAM addup PROCESSOR i686 LINK dynamic PIE OFF
    CHOICES UPDATE_MODE=atomic WIDE_TOTAL=0
    RESULT "${SUM_LINE}" ${EXACT_SUM} ${EXACT_SUM} MEASURES additions
    CODEGEN locked-add)
demo_deliverable(addup-plain
    PROGRAM addup PROCESSOR i686 LINK dynamic PIE OFF
    CHOICES UPDATE_MODE=plain WIDE_TOTAL=0
    RESULT "${SUM_LINE}" 0 ${EXACT_SUM} MEASURES additions
    CODEGEN plain-load-store)
demo_deliverable(addup-wide-atomic
    PROGRAM addup PROCESSOR i686 LINK dynamic PIE OFF
    CHOICES UPDATE_MODE=atomic WIDE_TOTAL=1
    RESULT "${SUM_LINE}" ${EXACT_SUM} ${EXACT_SUM} MEASURES additions
    CODEGEN cmpxchg8b-loop)
demo_deliverable(addup-wide-plain
    PROGRAM addup PROCESSOR i686 LINK dynamic PIE OFF
    CHOICES UPDATE_MODE=plain WIDE_TOTAL=1
    RESULT "${SUM_LINE}" 0 ${EXACT_SUM} MEASURES additions
    CODEGEN plain-load-store-64)
demo_deliverable(addup-armv5t
    PROGRAM addup PROCESSOR armv5t LINK static PIE OFF
    CHOICES UPDATE_MODE=atomic WIDE_TOTAL=0
    RESULT "${SUM_LINE}" ${EXACT_SUM} ${EXACT_SUM} MEASURES additions
    CODEGEN kernel-helper)
demo_deliverable(lock-spin
    PROGRAM lock PROCESSOR x86_64 LINK static PIE OFF
    CHOICES LOCK_KIND=spin
    RESULT "${SUM_LINE}" ${EXACT_SUM} ${EXACT_SUM} MEASURES additions
    CODEGEN spin-lock-calls)
demo_deliverable(lock-atomic
    PROGRAM lock PROCESSOR x86_64 LINK dynamic PIE OFF
    CHOICES LOCK_KIND=atomic
    RESULT "${SUM_LINE}" ${EXACT_SUM} ${EXACT_SUM} MEASURES additions
    CODEGEN cas-lock)
demo_deliverable(checkact
    PROGRAM checkact PROCESSOR x86_64 LINK dynamic PIE ON
    LINES "Created ${producers} producers."
          "Each producer creates one item."
          "Created ${consumers} consumers."
          "Each consumer that sees more than four items takes five away."
    RESULT "Num items at the end: " ${FEWEST_ITEMS} ${producers} MEASURES items
    CODEGEN check-then-act ALLOWED ${FEWEST_ALLOWED} ${producers}
    # A negative count ends a few runs in a hundred, and each run is 100 ms
    # of sleep: side by side, four budgets give a demo some two hundred runs,
    # so that nearly every demo shows one (tools/bench/checkact_negatives.sh).
    BUDGET_FACTOR 4 SIDE_BY_SIDE ON)
