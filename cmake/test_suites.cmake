# Read by ctest before it runs anything: one entry per test suite of the C++ test
# binary, as the binary lists them now, so a failure names its suite (and the
# output gtest prints names the test) while the binary starts once per suite, not
# once per test (a start costs most of a second under the sanitizers). Set by the
# file that includes this one: tests_binary.
execute_process(COMMAND "${tests_binary}" --gtest_list_tests OUTPUT_VARIABLE listing ERROR_VARIABLE listing_error
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  # No list: the whole binary as one entry, so its failure still shows.
  add_test(corvane_tests "${tests_binary}")
  return()
endif()
# Suite lines start in the first column ("Suite." or "Prefix/Suite." for a
# parameterised one); test lines are indented. Parameter texts may hold characters
# that a CMake list would split on, so the suite names are matched in the raw text.
string(REGEX MATCHALL "\n[A-Za-z0-9_/]+\\.[^\n]*" suite_lines "\n${listing}")
foreach(line IN LISTS suite_lines)
  string(REGEX REPLACE "^\n([A-Za-z0-9_/]+)\\..*" "\\1" suite "${line}")
  add_test("${suite}" "${tests_binary}" "--gtest_filter=${suite}.*")
endforeach()
