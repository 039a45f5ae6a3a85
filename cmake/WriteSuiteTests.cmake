# Run by ctest (see SuiteTests.cmake) with suite_program, suite_emulator,
# suite_tests_file and suite_properties set: lists the program's suites and
# writes one test per suite into suite_tests_file.

# A suite may take at most this long, whatever its per-test bound.
set(suite_timeout_cap 1800)

# The per-test bound and the display runner's hang limit scale with the suite.
set(per_test_timeout 300)
set(other_properties "")
set(environment_modification "")
list(LENGTH suite_properties property_items)
math(EXPR last_pair "${property_items} - 2")
foreach(index RANGE 0 ${last_pair} 2)
  math(EXPR value_index "${index} + 1")
  list(GET suite_properties ${index} name)
  list(GET suite_properties ${value_index} value)
  if(name STREQUAL "TIMEOUT")
    set(per_test_timeout "${value}")
  elseif(name STREQUAL "ENVIRONMENT_MODIFICATION")
    list(APPEND environment_modification "${value}")
  else()
    string(APPEND other_properties " [==[${name}]==] [==[${value}]==]")
  endif()
endforeach()

# A program that was not built (a run that builds only some of them, as
# scripts/tsan.sh does) stands as one test under its own labels that cannot
# run: a run of other labels goes on, and a run that takes it in fails.
if(NOT EXISTS "${suite_program}")
  get_filename_component(program_name "${suite_program}" NAME)
  set(content "add_test([==[${program_name}.NotBuilt]==] [==[${suite_program}]==])\n")
  if(other_properties)
    string(APPEND content
      "set_tests_properties([==[${program_name}.NotBuilt]==] PROPERTIES${other_properties})\n")
  endif()
  file(WRITE "${suite_tests_file}" "${content}")
  return()
endif()

execute_process(
  COMMAND ${suite_emulator} "${suite_program}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_status
  TIMEOUT 120)
if(NOT listing_status EQUAL 0)
  message(FATAL_ERROR
    "listing the tests of ${suite_program} failed (${listing_status}):\n"
    "${listing}${listing_errors}")
endif()

# Suite lines start at the margin ("Name." and maybe a comment), test lines
# are indented. Comments may hold anything, list separators included.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(content "")
foreach(suite IN LISTS suites)
  math(EXPR timeout "${per_test_timeout} * ${count_${suite}}")
  if(timeout GREATER suite_timeout_cap)
    set(timeout ${suite_timeout_cap})
  endif()
  math(EXPR hang_seconds "${timeout} - 60")
  set(modification ${environment_modification} "WITH_DISPLAY_HANG_SECONDS=set:${hang_seconds}")
  string(APPEND content
    "add_test([==[${suite}]==] ${suite_emulator} [==[${suite_program}]==] "
    "[==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES${other_properties} "
    "TIMEOUT ${timeout} ENVIRONMENT_MODIFICATION \"${modification}\")\n")
endforeach()
file(WRITE "${suite_tests_file}" "${content}")
