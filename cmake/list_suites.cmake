# Run after a test executable is linked: lists its GoogleTest suites and writes one CTest test per
# suite, each running that suite in one process (a suite's servers then start once).
#   cmake -D EXE=... -D NAME=... -D OUT=... -D TIMEOUT=... -D ENV=... -D WORKDIR=... -P list_suites.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
include(${CMAKE_CURRENT_LIST_DIR}/suite_costs.cmake)
set(costs ${QUORVANTA_SUITE_COSTS})
while(costs)
  list(POP_FRONT costs test seconds)
  set("cost_${test}" ${seconds})
endwhile()
set(script "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with "." (a typed suite adds a comment).
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([=[${NAME}:${suite}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${NAME}:${suite}]=] PROPERTIES TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [=[${WORKDIR}]=]")
    if(ENV)
      string(APPEND script " ENVIRONMENT [=[${ENV}]=]")
    endif()
    set(cost "cost_${NAME}:${suite}")
    if(DEFINED "${cost}")
      string(APPEND script " COST ${${cost}}")
    endif()
    string(APPEND script ")\n")
  endif()
endforeach()
file(WRITE "${OUT}.new" "${script}")
file(RENAME "${OUT}.new" "${OUT}")
