# The page's step players and explorers. check_explorer walks every state
# of each build at its small size, each worker told apart, as the page's
# explorer does, and compares its final values with the model's exhaustive
# search: checkact's at its small size are too many for the page, not for
# the test, and at a smaller size some of them finish before the others
# start.
add_executable(check_explorer check_explorer.cpp)
target_link_libraries(check_explorer PRIVATE racelab_core)
target_include_directories(check_explorer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
set(explorer_cases)
foreach(name IN LISTS modelled)
    if(name STREQUAL "checkact")
        list(APPEND explorer_cases checkact=6,2 checkact=3,1)
    else()
        list(APPEND explorer_cases ${name}=3,2)
    endif()
endforeach()
add_test(NAME racelab.explorer-ends-where-the-model-does
         COMMAND check_explorer ${DEMO_BIN_DIR} ${explorer_cases})
set_tests_properties(racelab.explorer-ends-where-the-model-does PROPERTIES LABELS lab TIMEOUT 300)
# The players and explorers driven in Chromium, at a laptop's width and a
# phone's, against what --schedule prints.
add_test(NAME racelab.page-players-clicked
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_player.sh ${lab} ${CHROMIUM})
set_tests_properties(racelab.page-players-clicked PROPERTIES LABELS lab TIMEOUT 300)
