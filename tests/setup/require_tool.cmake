# cmake -DREQUIRED_TOOL=cmake/required_tool.cmake -DDEMO_REQUIRE_TEST_TOOLS=ON|OFF
#       -P require_tool.cmake
#
# A program no system has, required for the tests: under make test (ON) the
# configuration stops, naming its package; under make demo (OFF) it goes on,
# with a stand-in that fails and names the package.
include(${REQUIRED_TOOL})
demo_require_tool(TOOL threadrace-no-such-tool threadrace-no-such-package)
execute_process(COMMAND ${TOOL} --version RESULT_VARIABLE status ERROR_VARIABLE said TIMEOUT 10)
if(status EQUAL 0)
    message(FATAL_ERROR "the stand-in ${TOOL} exited 0")
endif()
message(NOTICE "${said}")
