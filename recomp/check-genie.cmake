# A native program with a Game Genie code must play exactly as the interpreter does with it,
# and the code must show: the native run without it is another.
#   cmake -DINTERP=prog -DNATIVE=prog -DROM=x.nes -DWORK=dir -DFRAMES=n -DCODE=letters
#         [-DINPUT=script] -P check-genie.cmake

foreach(v INTERP NATIVE ROM WORK FRAMES CODE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check-genie: ${v} missing")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
get_filename_component(name "${ROM}" NAME)

# one run over its own copy of the ROM; leaves its frame log and memory dump in WORK/<kind>
function(run kind exe)
  file(MAKE_DIRECTORY "${WORK}/${kind}")
  file(COPY "${ROM}" DESTINATION "${WORK}/${kind}")
  set(args --frames ${FRAMES} --frame-log "${WORK}/${kind}/frames.log" --mem-dump "${WORK}/${kind}/mem.bin")
  if(DEFINED INPUT)
    list(APPEND args --input "${INPUT}")
  endif()
  execute_process(COMMAND "${exe}" ${args} ${ARGN} "${WORK}/${kind}/${name}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the ${kind} run failed (${rc}):\n${out}${err}")
  endif()
endfunction()

function(same a b what)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/${a}" "${WORK}/${b}" RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${name} with ${CODE}: ${what}")
  endif()
endfunction()

run(native_code "${NATIVE}" --genie ${CODE})
run(interp_code "${INTERP}" --genie ${CODE})
run(native_plain "${NATIVE}")
same(native_code/frames.log interp_code/frames.log "the native frame log differs from the interpreter's")
same(native_code/mem.bin interp_code/mem.bin "the native memory dump differs from the interpreter's")
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/native_code/frames.log"
                "${WORK}/native_plain/frames.log" RESULT_VARIABLE differ)
if(differ EQUAL 0)
  message(FATAL_ERROR "${name}: ${CODE} changed nothing; its compare no longer matches the ROM?")
endif()

# passed: nothing of it stays in the build folder (a failed run keeps its folder for a look)
file(REMOVE_RECURSE "${WORK}")
