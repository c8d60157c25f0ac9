# The close of make test's summary: how many tests were skipped here, and why, as the tests named
# for something missing say it (ctest lists a skipped test by name only). Under CI=true those
# tests fail instead.
#   cmake -DOUT=what-ctest-printed -DLOG=Testing/Temporary/LastTest.log -P skips.cmake
file(STRINGS "${OUT}" skipped REGEX "\\(Skipped\\)$")
list(LENGTH skipped n)
if(n EQUAL 0)
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${n} tests skipped; what is missing here:")
if(EXISTS "${LOG}")
  # read whole, as a reason's own semicolons would split a list of lines
  file(READ "${LOG}" text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REGEX MATCHALL "\n(skipped|PULADO): [^\n]*" why "${text}")
  list(REMOVE_DUPLICATES why)
  foreach(w IN LISTS why)
    string(REPLACE "<semicolon>" ";" w "${w}")
    string(STRIP "${w}" w)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "  ${w}")
  endforeach()
endif()
