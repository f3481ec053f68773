# cmake -DREADME=file -DPROGRAMS=list -DROWS=list -DSETTINGS=list -DRACELAB=program
#       -DSTATUSES=header -P check_readme.cmake
#
# The README says of the programs what the list of deliverables says:
#   ROWS      one "name|processor, form|what it prints" for each deliverable;
#             the table under "## The programs" has exactly these rows, its
#             second column as given and its last one containing the third
#   PROGRAMS  the programs' folders: every build of one of them that the
#             README names (as `name` or bin/name) must be a deliverable
#   SETTINGS  the processors' settings, each named in the README
#   RACELAB   the lab, whose --help synopsis the README shows as it is, and
#             whose JSON record of a run of a fake has the fields of a run and
#             of a summary that the README lists
#   STATUSES  the lab's exit statuses (app/status.hpp): the table under "###
#             Exit status" has one row for each, and no row for another below
#             the interrupts' 128 and up
# It begins with a lesson's recipe: its first block of commands starts with
# `make demo`, and each of its lines `build/bin/racelab ...` runs, exit
# status 0, printing every number its comment names. Each `$ racelab ...`
# example of a text block prints what it shows: all of it, or around a line
# "..." what comes before it and after (a forced run's verdict has its time,
# and is left out).
# Every difference is reported, then the script fails.

cmake_policy(VERSION 3.25)
file(READ ${README} readme)
set(faults "")

string(FIND "${readme}" "\n## The programs\n" start)
if(start EQUAL -1)
    message(FATAL_ERROR "${README}: no section \"## The programs\"")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${readme}" ${start} -1 programs_section)
string(FIND "${programs_section}" "\n## " end)
string(SUBSTRING "${programs_section}" 0 ${end} programs_section)
# A row is a list item below: its prose may not keep a semicolon.
string(REPLACE ";" "," programs_section "${programs_section}")
string(REGEX MATCHALL "\n\\| `[^`]+` \\|[^\n]*" table_rows "${programs_section}")
set(names_in_table "")
foreach(table_row IN LISTS table_rows)
    if(NOT table_row MATCHES "^\n\\| `([^`]+)` \\| ([^|]*) \\|.*\\| ([^|]*) \\|$")
        string(APPEND faults "a row of the table of programs is not name | processor, form | "
                             "what it shows | what it prints:${table_row}\n")
        continue()
    endif()
    list(APPEND names_in_table "${CMAKE_MATCH_1}")
    set(form_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    set(prints_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}")
endforeach()

set(names "")
foreach(row IN LISTS ROWS)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 form)
    list(GET fields 2 prints)
    list(APPEND names ${name})
    if(NOT name IN_LIST names_in_table)
        string(APPEND faults "the table of programs has no row for ${name}\n")
    elseif(NOT form_${name} STREQUAL form)
        string(APPEND faults "${name}: the table says \"${form_${name}}\", the list \"${form}\"\n")
    else()
        string(FIND "${prints_${name}}" "${prints}" at)
        if(at EQUAL -1)
            string(APPEND faults "${name}: the table says it prints \"${prints_${name}}\", "
                                 "the list \"${prints}\"\n")
        endif()
    endif()
endforeach()
foreach(name IN LISTS names_in_table)
    if(NOT name IN_LIST names)
        string(APPEND faults "the table of programs has a row for ${name}, which the list has not\n")
    endif()
endforeach()

list(JOIN PROGRAMS "|" program_names)
string(REGEX MATCHALL "(`|bin/)(${program_names})(-[a-z0-9_]+)*" mentioned "${readme}")
list(REMOVE_DUPLICATES mentioned)
foreach(mention IN LISTS mentioned)
    string(REGEX REPLACE "^(`|bin/)" "" name "${mention}")
    if(NOT name IN_LIST names AND NOT name IN_LIST PROGRAMS)
        string(APPEND faults "the README names ${name}, which is no deliverable of the list\n")
    endif()
endforeach()

foreach(setting IN LISTS SETTINGS)
    string(FIND "${readme}" "`${setting}`" at)
    if(at EQUAL -1)
        string(APPEND faults "the README does not name the setting ${setting}\n")
    endif()
endforeach()

execute_process(COMMAND ${RACELAB} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
string(REGEX MATCH "\nusage: [^\n]*(\n [^\n]*)*" synopsis "${help}")
if(NOT status EQUAL 0 OR synopsis STREQUAL "")
    string(APPEND faults "racelab --help showed no synopsis (status ${status})\n")
else()
    string(FIND "${readme}" "\n```text${synopsis}\n```" at)
    if(at EQUAL -1)
        string(APPEND faults "the README does not show racelab's synopsis as --help does:${synopsis}\n")
    endif()
endif()

string(FIND "${readme}" "\n```sh\n" recipe_at)
string(SUBSTRING "${readme}" ${recipe_at} -1 recipe)
string(SUBSTRING "${recipe}" 7 -1 recipe)
string(FIND "${recipe}" "\n```" recipe_end)
string(SUBSTRING "${recipe}" 0 ${recipe_end} recipe)
if(NOT recipe MATCHES "^make demo ")
    string(APPEND faults "the README's first commands are not a lesson that starts with make demo\n")
endif()
string(REGEX MATCHALL "\nbuild/bin/racelab [^\n]*" recipe_lines "${recipe}")
if(recipe_lines STREQUAL "")
    string(APPEND faults "the README's first commands do not use racelab\n")
endif()
foreach(recipe_line IN LISTS recipe_lines)
    string(FIND "${recipe_line}" "#" hash)
    string(SUBSTRING "${recipe_line}" 19 -1 arguments)
    set(comment "")
    if(hash GREATER -1)
        math(EXPR length "${hash} - 19")
        string(SUBSTRING "${recipe_line}" 19 ${length} arguments)
        string(SUBSTRING "${recipe_line}" ${hash} -1 comment)
    endif()
    string(STRIP "${arguments}" arguments)
    separate_arguments(command UNIX_COMMAND "${arguments}")
    execute_process(COMMAND ${RACELAB} ${command} OUTPUT_VARIABLE printed ERROR_VARIABLE printed
                    RESULT_VARIABLE status TIMEOUT 60)
    if(NOT status EQUAL 0)
        string(APPEND faults "the README's racelab ${arguments} exits ${status}:\n${printed}\n")
        continue()
    endif()
    string(REGEX MATCHALL "[0-9]+" numbers "${comment}")
    foreach(number IN LISTS numbers)
        if(NOT printed MATCHES "(^|[^0-9])${number}([^0-9]|$)")
            string(APPEND faults "the README says ${number} of racelab ${arguments}, which does "
                                 "not print it\n")
        endif()
    endforeach()
endforeach()

string(REGEX MATCHALL "\n\\$ racelab [^\n]*" examples "${readme}")
foreach(example IN LISTS examples)
    string(SUBSTRING "${example}" 11 -1 arguments)
    if(arguments MATCHES "--force")
        continue()
    endif()
    string(FIND "${readme}" "${example}\n" at)
    string(LENGTH "${example}\n" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${readme}" ${at} -1 shown)
    string(FIND "${shown}" "\n\n$ " next_example)
    string(FIND "${shown}" "\n```" fence)
    if(next_example GREATER -1 AND next_example LESS fence)
        set(fence ${next_example})
    endif()
    string(SUBSTRING "${shown}" 0 ${fence} shown)
    separate_arguments(command UNIX_COMMAND "${arguments}")
    execute_process(COMMAND ${RACELAB} ${command} OUTPUT_VARIABLE printed RESULT_VARIABLE status
                    TIMEOUT 60)
    string(REGEX REPLACE "\n+$" "" printed "${printed}")
    if(shown MATCHES "^(.*)\n *[.][.][.]\n(.*)$")
        set(head "${CMAKE_MATCH_1}")
        set(tail "${CMAKE_MATCH_2}")
    else()
        set(head "${shown}")
        set(tail "")
    endif()
    string(FIND "${printed}" "${head}" head_at)
    string(LENGTH "${printed}" printed_length)
    string(LENGTH "${tail}" tail_length)
    math(EXPR tail_at "${printed_length} - ${tail_length}")
    string(SUBSTRING "${printed}" ${tail_at} -1 printed_tail)
    if(NOT status EQUAL 0 OR NOT head_at EQUAL 0 OR NOT printed_tail STREQUAL tail OR
       (tail STREQUAL "" AND NOT printed STREQUAL head))
        string(APPEND faults "the README shows of racelab ${arguments}:\n${shown}\nwhich "
                             "prints (status ${status}):\n${printed}\n")
    endif()
endforeach()

# The fields of --json, as the lab writes them for one run of a fake, and as
# the README lists them: the runs' after "every run (", the summaries' after
# "under `summaries`", each list up to its closing parenthesis or full stop.
# (CMake reads an object's members in sorted order, so sets are compared.)
set(record_file ${CMAKE_CURRENT_BINARY_DIR}/readme-fields.json)
execute_process(COMMAND ${RACELAB} --bin ${CMAKE_CURRENT_LIST_DIR}/racelab/fakes --runs 1 --cpus 1
                        --only fake-exact --json ${record_file}
                OUTPUT_QUIET RESULT_VARIABLE status TIMEOUT 30)
if(NOT status EQUAL 0)
    string(APPEND faults "racelab wrote no JSON record of a fake's run (status ${status})\n")
else()
    file(READ ${record_file} record)
    foreach(kind runs summaries)
        string(JSON entry GET "${record}" ${kind} 0)
        string(JSON count LENGTH "${entry}")
        math(EXPR last "${count} - 1")
        set(written "")
        foreach(i RANGE ${last})
            string(JSON field MEMBER "${entry}" ${i})
            list(APPEND written ${field})
        endforeach()
        if(kind STREQUAL "runs")
            string(REGEX MATCH "every run \\(([^)]*)" list_text "${readme}")
        else()
            string(REGEX MATCH "under `summaries`([^.]*)" list_text "${readme}")
        endif()
        string(REGEX MATCHALL "`[a-z_]+`" listed "${CMAKE_MATCH_1}")
        string(REPLACE "`" "" listed "${listed}")
        list(REMOVE_DUPLICATES listed)
        foreach(field IN LISTS written)
            if(NOT field IN_LIST listed)
                string(APPEND faults "the README does not list the --json field ${field} of ${kind}\n")
            endif()
        endforeach()
        # A summary has every field it lists; a run has some only where they
        # apply (a signal, a time-out), which one fake run cannot show.
        if(kind STREQUAL "summaries")
            foreach(field IN LISTS listed)
                if(NOT field IN_LIST written)
                    string(APPEND faults "the README lists a --json field ${field} of summaries, "
                                         "which the lab does not write\n")
                endif()
            endforeach()
        endif()
    endforeach()
endif()

# The exit statuses: each meaning is written once, in the README's table,
# and the header that names them has the same ones.
file(READ ${STATUSES} statuses_header)
string(REGEX MATCHALL "\n *status_[a-z_]+ = [0-9]+," declared "${statuses_header}")
string(REGEX REPLACE "[^;]* = ([0-9]+)," "\\1" declared "${declared}")
string(FIND "${readme}" "\n### Exit status\n" statuses_at)
string(SUBSTRING "${readme}" ${statuses_at} -1 statuses_section)
string(SUBSTRING "${statuses_section}" 1 -1 statuses_section)
string(FIND "${statuses_section}" "\n#" statuses_end)
string(SUBSTRING "${statuses_section}" 0 ${statuses_end} statuses_section)
string(REGEX MATCHALL "\n\\| [0-9][0-9, ]* \\|" tabled "${statuses_section}")
string(REGEX REPLACE "[\n| ]" "" tabled "${tabled}")
string(REPLACE "," ";" tabled "${tabled}")
if(declared STREQUAL "")
    string(APPEND faults "${STATUSES} declares no exit status\n")
endif()
foreach(status IN LISTS declared)
    if(NOT status IN_LIST tabled)
        string(APPEND faults "the README's table of exit statuses has no row for ${status}\n")
    endif()
endforeach()
foreach(status IN LISTS tabled)
    if(status LESS 128 AND NOT status IN_LIST declared)
        string(APPEND faults "the README's table of exit statuses has ${status}, which "
                             "${STATUSES} does not declare\n")
    endif()
endforeach()

if(NOT faults STREQUAL "")
    message(FATAL_ERROR "${README}:\n${faults}")
endif()
