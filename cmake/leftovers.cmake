# Every test works in a folder of its own under one scratch root, and the suite's last test
# checks that none left a player's file there. The rest of the build folder is the player's:
# saves of headless runs, make native's folders and the desktop programs' stored copies never
# fail the suite. Each folder with tests calls tembrixo_require_workspace() after its last
# add_test.
set(TEMBRIXO_SCRATCH "${CMAKE_BINARY_DIR}/test-scratch")

function(tembrixo_require_workspace)
  get_property(names DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS names)
    if(NOT t STREQUAL "build_has_no_leftovers" AND NOT t STREQUAL "scratch_root_ready")
      set_property(TEST ${t} APPEND PROPERTY FIXTURES_REQUIRED workspace)
    endif()
  endforeach()
endfunction()

function(tembrixo_leftovers_check)
  # the first test empties the root of what an earlier, failed run kept to be looked at
  add_test(NAME scratch_root_ready
    COMMAND ${CMAKE_COMMAND} -DSCRATCH=${TEMBRIXO_SCRATCH} -DCLEAR=1 -P ${PROJECT_SOURCE_DIR}/tests/leftovers.cmake)
  set_tests_properties(scratch_root_ready PROPERTIES FIXTURES_SETUP workspace TIMEOUT 60)
  add_test(NAME build_has_no_leftovers
    COMMAND ${CMAKE_COMMAND} -DSCRATCH=${TEMBRIXO_SCRATCH} -P ${PROJECT_SOURCE_DIR}/tests/leftovers.cmake)
  set_tests_properties(build_has_no_leftovers PROPERTIES FIXTURES_CLEANUP workspace TIMEOUT 60)
endfunction()

# A test that stands for tests left out or skipped because something is missing: the ctest
# summary lists it as skipped with its name, and under CI=true it fails.
# With a folder, the test passes when the folder is there when it runs.
function(tembrixo_missing_test name reason)
  set(opts "")
  if(ARGC GREATER 2)
    set(opts "-DFOLDER=${ARGV2}")
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} "-DREASON=${reason}" ${opts} -P ${PROJECT_SOURCE_DIR}/tests/missing.cmake)
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: " TIMEOUT 60)
endfunction()
