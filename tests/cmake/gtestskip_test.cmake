# The pattern by which CTest takes a GoogleTest program's run for skipped
# (cmake/gtestskip.cmake), against the endings of the runs it must and must not match, as
# GoogleTest prints them. Run with cmake -P; fails naming the first case that goes wrong.

include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/gtestskip.cmake")

set(summary "[==========] 2 tests from 1 test suite ran. (5 ms total)\n")
set(all_skipped "[  PASSED  ] 0 tests.\n[  SKIPPED ] 2 tests, listed below:\n[  SKIPPED ] S.A\n[  SKIPPED ] S.B\n")
set(failed_list "[  FAILED  ] 1 test, listed below:\n[  FAILED  ] S.B\n\n 1 FAILED TEST\n")

# <name> <TRUE when the run counts as skipped> <output>
set(cases
    "every test skipped" TRUE "${summary}${all_skipped}"
    "every test failed" FALSE "${summary}[  PASSED  ] 0 tests.\n${failed_list}"
    "one skipped, one failed" FALSE
    "${summary}[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] S.A\n${failed_list}"
    "one passed, one skipped" FALSE
    "${summary}[  PASSED  ] 1 test.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] S.A\n"
    "every test passed" FALSE "${summary}[  PASSED  ] 2 tests.\n")

# The outputs hold no semicolons, so the list splits into its triples.
list(LENGTH cases length)
math(EXPR last "${length} - 1")
foreach(index RANGE 0 ${last} 3)
  math(EXPR want_index "${index} + 1")
  math(EXPR output_index "${index} + 2")
  list(GET cases ${index} name)
  list(GET cases ${want_index} want)
  list(GET cases ${output_index} output)
  if(output MATCHES "${TAVRION_GTEST_ALL_SKIPPED}")
    set(skipped TRUE)
  else()
    set(skipped FALSE)
  endif()
  if(NOT skipped STREQUAL want)
    message(FATAL_ERROR "${name}: taken for skipped is ${skipped}, should be ${want}")
  endif()
endforeach()
