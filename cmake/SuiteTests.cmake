# corvane_add_suite_tests(<target> [PROPERTIES <name> <value>...])
# Registers one ctest test per GoogleTest suite of <target>: each suite runs
# in a process of its own (the test main gives every test fresh folders), so
# a run starts a few hundred sanitized processes rather than one per test.
# The suites are listed when ctest starts, from the built program, as
# GoogleTest's own discovery does; TIMEOUT is per test and grows with the
# suite, up to a bound.
set(CORVANE_SUITE_TESTS_WRITER "${CMAKE_CURRENT_LIST_DIR}/WriteSuiteTests.cmake")

function(corvane_add_suite_tests target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator "")
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(include_file "${base}_suites_include.cmake")
  set(tests_file "${base}_suites.cmake")
  # Name and value pairs, each a single item.
  set(properties "")
  foreach(item IN LISTS ARG_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(suite_program [==[$<TARGET_FILE:${target}>]==])
set(suite_emulator [==[${emulator}]==])
set(suite_tests_file [==[${tests_file}]==])
set(suite_properties${properties})
if(NOT EXISTS \"\${suite_tests_file}\"
   OR \"\${suite_program}\" IS_NEWER_THAN \"\${suite_tests_file}\"
   OR \"\${CMAKE_CURRENT_LIST_FILE}\" IS_NEWER_THAN \"\${suite_tests_file}\"
   OR [==[${CORVANE_SUITE_TESTS_WRITER}]==] IS_NEWER_THAN \"\${suite_tests_file}\")
  include([==[${CORVANE_SUITE_TESTS_WRITER}]==])
endif()
include(\"\${suite_tests_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
