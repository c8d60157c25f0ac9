# Records the missing-block trace of one interpreted headless run (two with RESTART, the
# second reading the save file of the first), from a fresh copy of the ROM.
#   cmake -DHEADLESS=prog -DROM=x.nes -DWORK=dir -DFRAMES=n [-DINPUT=script] [-DRESTART=1]
#         -P trace-run.cmake     (writes WORK/trace1.txt and, with RESTART, WORK/trace2.txt)
# A trace whose text has not changed keeps its file as it was, so nothing made from it is made again.

foreach(v HEADLESS ROM WORK FRAMES)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "trace-run: ${v} missing")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}/run")
file(MAKE_DIRECTORY "${WORK}/run")
get_filename_component(name "${ROM}" NAME)
file(COPY "${ROM}" DESTINATION "${WORK}/run")
set(runs 1)
if(RESTART)
  set(runs 1 2)
endif()
foreach(k IN LISTS runs)
  set(args --interp --frames ${FRAMES} --trace-missing "${WORK}/run/trace${k}.txt")
  if(DEFINED INPUT)
    list(APPEND args --input "${INPUT}")
  endif()
  execute_process(COMMAND "${HEADLESS}" ${args} "${WORK}/run/${name}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "trace-run: the headless program failed (${rc}):\n${out}${err}")
  endif()
endforeach()
# the traces are what the build wants; the copy and its save are not kept
foreach(k IN LISTS runs)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${WORK}/run/trace${k}.txt" "${WORK}/trace${k}.txt"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "trace-run: could not keep trace${k}.txt")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}/run")
