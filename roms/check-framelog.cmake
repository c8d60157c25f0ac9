# Plays the demo headless with a scripted input and compares its per-frame log (frame
# number, picture hash, sound hash) with the committed one; with -DREGEN=1 rewrites it.
#   cmake -DHEADLESS=prog -DROM=demo.nes -DINPUT=script -DLOG=committed.log -DFRAMES=n
#         -DWORK=dir [-DREGEN=1] -P check-framelog.cmake

foreach(v HEADLESS ROM INPUT LOG FRAMES WORK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check-framelog: ${v} missing")
  endif()
endforeach()

# a fresh copy, so that no earlier high score in a save file changes the run
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${ROM}" NAME)
file(COPY "${ROM}" DESTINATION "${WORK}")
execute_process(
  COMMAND "${HEADLESS}" --frames ${FRAMES} --input "${INPUT}" --frame-log "${WORK}/frames.log"
          "${WORK}/${name}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the headless program failed (${rc}):\n${out}${err}")
endif()

if(REGEN)
  configure_file("${WORK}/frames.log" "${LOG}" COPYONLY)
  message(STATUS "rewrote ${LOG}")
  file(REMOVE_RECURSE "${WORK}")
  return()
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/frames.log" "${LOG}"
  RESULT_VARIABLE differ)
if(differ EQUAL 0)
  file(STRINGS "${LOG}" want)
  list(LENGTH want nw)
  message(STATUS "demo: ${nw} frames match the committed log")
  file(REMOVE_RECURSE "${WORK}")  # a failed run keeps its copy and log to be looked at
  return()
endif()

file(STRINGS "${WORK}/frames.log" got)
file(STRINGS "${LOG}" want)
list(LENGTH got ng)
list(LENGTH want nw)
if(NOT ng EQUAL nw)
  message(FATAL_ERROR "demo: ${ng} frames logged, the committed log has ${nw}")
endif()
set(i 0)
foreach(line IN LISTS want)
  list(GET got ${i} g)
  if(NOT g STREQUAL line)
    math(EXPR lineno "${i} + 1")
    message(FATAL_ERROR "demo: first difference at log line ${lineno}:\n  expected ${line}\n  got      ${g}\n"
                        "(see ${WORK}/frames.log; after a deliberate change regenerate the log"
                        " with: cmake --build build --target demo-frame-log)")
  endif()
  math(EXPR i "${i} + 1")
endforeach()
message(FATAL_ERROR "demo: the logs differ only in line endings or spacing")
