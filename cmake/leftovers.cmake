# The suite's last test: every test requires the fixture it cleans up after, so it runs once all
# the others have ended, and checks that none left a player's file in the build folder. Each
# folder with tests calls tembrixo_require_workspace() after its last add_test.
function(tembrixo_require_workspace)
  get_property(names DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS names)
    if(NOT t STREQUAL "build_has_no_leftovers")
      set_property(TEST ${t} APPEND PROPERTY FIXTURES_REQUIRED workspace)
    endif()
  endforeach()
endfunction()

function(tembrixo_leftovers_check)
  add_test(NAME build_has_no_leftovers
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/tests/leftovers.cmake)
  set_tests_properties(build_has_no_leftovers PROPERTIES FIXTURES_CLEANUP workspace TIMEOUT 60)
endfunction()
