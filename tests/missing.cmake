# Stands in the test summary for what could not be tested here: skipped, or failed under CI.
#   cmake -DREASON=text [-DFOLDER=dir] -P missing.cmake
# With FOLDER the test passes when that folder is there.
if(DEFINED FOLDER AND IS_DIRECTORY "${FOLDER}")
  message(STATUS "found ${FOLDER}")
  return()
endif()
if("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "${REASON}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${REASON}")
