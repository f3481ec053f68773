# The source line beside each step: read from the builds' debug information.
#
# Every modelled build: each step --explain shows, each row of a --schedule
# table, and each step of the page's player names a line of source that
# names the variable the step touches (the total, the count, the lock's
# word), the line a student reads for it, not the libstdc++ header the
# std::atomic member is inlined from.
set(check_source_lines ${CMAKE_CURRENT_SOURCE_DIR}/check_source_lines.sh)
foreach(name IN LISTS modelled)
    add_test(NAME racelab.source-lines-name-the-variable-${name}
             COMMAND ${check_source_lines} steps ${lab} ${bin} ${name})
    add_test(NAME racelab.source-lines-on-the-page-${name}
             COMMAND ${check_source_lines} page ${lab} ${bin} ${name}
                     ${CMAKE_CURRENT_BINARY_DIR}/source-lines/pages)
    set_tests_properties(racelab.source-lines-name-the-variable-${name}
                         racelab.source-lines-on-the-page-${name} PROPERTIES LABELS lab
                         TIMEOUT 180)
endforeach()

# A build without debug information (a copy of lock-atomic, its debug
# sections stripped, with its manifest row) is said to have none, once in
# each output, and no step names a line.
set(stripped ${CMAKE_CURRENT_BINARY_DIR}/source-lines/stripped)
if("lock-atomic" IN_LIST modelled)
    add_test(NAME racelab.source-lines-stripped-copy
             COMMAND sh -c "rm -rf '${stripped}' && mkdir -p '${stripped}' &&
                            awk -F '\t' 'NR == 1 || $1 == \"lock-atomic\"' '${bin}/deliverables-x86_64.tsv' > '${stripped}/deliverables-x86_64.tsv' &&
                            '${CMAKE_OBJCOPY}' --strip-debug '${bin}/lock-atomic' '${stripped}/lock-atomic'")
    set_tests_properties(racelab.source-lines-stripped-copy PROPERTIES LABELS lab TIMEOUT 30
                         FIXTURES_SETUP source-lines-stripped)
    add_test(NAME racelab.source-lines-none-without-debug-information
             COMMAND ${check_source_lines} said-once ${lab} ${stripped} lock-atomic
                     "^ *${stripped}/lock-atomic has no debug information: no step names its source line\\.$")
    set_tests_properties(racelab.source-lines-none-without-debug-information PROPERTIES
                         LABELS lab TIMEOUT 60 FIXTURES_REQUIRED source-lines-stripped)
endif()

# A build whose source has moved since it was built (its debug information
# names a folder that is not there): its steps name their lines by number,
# and why the text is missing is said once.
set(moved ${CMAKE_CURRENT_BINARY_DIR}/source-lines/moved)
set(moved_from /nonexistent/moved-source)
variant_program(moved-source proof_variants.cpp ${moved} DEFINITIONS PROOF_VARIANT=1)
target_compile_options(moved-source PRIVATE -g -fdebug-prefix-map=${CMAKE_CURRENT_SOURCE_DIR}=${moved_from})
set(moved_row "")
variant_row(moved_row moved-source CODEGEN plain-load-store)
file(WRITE ${moved}/deliverables-x86_64.tsv "${manifest_header}\n${moved_row}")
add_test(NAME racelab.source-lines-of-a-moved-source
         COMMAND ${check_source_lines} said-once ${lab} ${moved} moved-source
                 "^ *${moved_from}/proof_variants\\.cpp cannot be read \\(No such file or directory\\): its lines are named by number alone\\.$")
add_test(NAME racelab.source-lines-of-a-moved-source-by-number
         COMMAND ${expect} 0 stdout "^  proof_variants\\.cpp:[0-9]+$"
                 -- ${lab} --bin ${moved} --schedule moved-source=0 --size 2,2)
set_tests_properties(racelab.source-lines-of-a-moved-source
                     racelab.source-lines-of-a-moved-source-by-number PROPERTIES LABELS lab
                     TIMEOUT 60)
