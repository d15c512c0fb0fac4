# Run by CTest before the tests (a test include file, see tests/CMakeLists.txt): lists the
# GoogleTest program's tests and registers one CTest test per test suite, which runs that suite's
# tests in one process. Starting a sanitized (or emulated) test program costs more than most of
# its tests, so one process per test spent most of the test time in program start-up. Suites
# named in TEST_ONE_BY_ONE hold long tests and get one CTest test per test, so that CTest spreads
# them over the cores.
#
# Set by the include file: TEST_TARGET (name), TEST_PROGRAM (path), TEST_EMULATOR (command list,
# empty for the host), TEST_DIRECTORY (working folder), TEST_ONE_BY_ONE (suite names).

if(NOT EXISTS "${TEST_PROGRAM}")
  # A test that fails with "Could not find executable", as for any program that did not build.
  add_test("${TEST_TARGET}_NOT_BUILT" "${TEST_PROGRAM}")
  return()
endif()

execute_process(
  COMMAND ${TEST_EMULATOR} "${TEST_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_DIRECTORY}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result
  TIMEOUT 300)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} could not list its tests (${result}):\n${listing}${listing_errors}")
endif()

# Parameter comments ("  # GetParam() = ...") may hold characters that CMake lists take apart.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

include("${CMAKE_CURRENT_LIST_DIR}/gtestskip.cmake")

# add_group(<ctest name> <gtest filter>)
macro(add_group name filter)
  add_test("${name}" ${TEST_EMULATOR} "${TEST_PROGRAM}" "--gtest_filter=${filter}")
  # Skipped only when every test in the process skipped: a suite of which one test skips still
  # reports its other tests, and one whose tests failed fails.
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${TEST_DIRECTORY}"
                       SKIP_REGULAR_EXPRESSION "${TAVRION_GTEST_ALL_SKIPPED}")
endmacro()

set(suite "")
set(one_by_one FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(FIND TEST_ONE_BY_ONE "${suite}" found)
    if(found EQUAL -1)
      set(one_by_one FALSE)
      add_group("${suite}" "${suite}.*")
    else()
      set(one_by_one TRUE)
    endif()
  elseif(one_by_one AND line MATCHES "^  +([^ ]+)")
    add_group("${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
