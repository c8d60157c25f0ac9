# Runs a ROM on the interpreter and on its native program with the same arguments and
# demands the same frame log, memory dump and messages, and a native share of cycles. The native
# program runs twice: with --stats, which dispatches every block and interpreted stretch through
# the Runner and counts them, and as a player runs it, its blocks and the interpreter's loop
# handing over to each other directly.
#   cmake -DINTERP=prog -DNATIVE=prog -DROM=x.nes -DWORK=dir -DFRAMES=n [-DINPUT=script]
#         [-DRESTART=1] [-DRESULT=hex] [-DMIN_SHARE=pct] [-DLOG=committed frame log]
#         -P check-native.cmake
# With LOG the native run is compared with that log instead of an interpreted run.
# RESULT is the result byte the ROM leaves at $6000 (the own test ROMs' convention).

foreach(v NATIVE ROM WORK FRAMES)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check-native: ${v} missing")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
get_filename_component(name "${ROM}" NAME)
set(runs 1)
if(RESTART)
  set(runs 1 2)
endif()

# runs one program over its own copy of the ROM; leaves its messages in err_<kind>_<k>
function(run_all kind exe stats)
  file(MAKE_DIRECTORY "${WORK}/${kind}")
  file(COPY "${ROM}" DESTINATION "${WORK}/${kind}")
  foreach(k IN LISTS runs)
    set(args --frames ${FRAMES} --frame-log "${WORK}/${kind}/frames${k}.log"
             --mem-dump "${WORK}/${kind}/mem${k}.bin")
    if(stats)
      list(APPEND args --stats)
    endif()
    if(DEFINED INPUT)
      list(APPEND args --input "${INPUT}")
    endif()
    execute_process(COMMAND "${exe}" ${args} "${WORK}/${kind}/${name}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: the ${kind} program failed (${rc}):\n${out}${err}")
    endif()
    set(err_${kind}_${k} "${err}" PARENT_SCOPE)
  endforeach()
endfunction()

# the first frame whose line differs, or the whole logs' equality
function(compare_logs got want label)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${got}" "${want}" RESULT_VARIABLE differ)
  if(differ EQUAL 0)
    return()
  endif()
  file(STRINGS "${got}" g)
  file(STRINGS "${want}" w)
  list(LENGTH g ng)
  list(LENGTH w nw)
  set(i 0)
  while(i LESS ng AND i LESS nw)
    list(GET g ${i} a)
    list(GET w ${i} b)
    if(NOT a STREQUAL b)
      math(EXPR f "${i} + 1")
      message(FATAL_ERROR "${label}: first differing frame ${f}:\n  native      ${a}\n  interpreted ${b}")
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  message(FATAL_ERROR "${label}: native log has ${ng} frames, the other ${nw}")
endfunction()

# messages without the run-mode and statistics lines, which differ by design
function(plain_messages text out)
  string(REGEX REPLACE "\\[recomp\\][^\n]*\n" "" t "${text}")
  set(${out} "${t}" PARENT_SCOPE)
endfunction()

run_all(native "${NATIVE}" 1)
run_all(played "${NATIVE}" 0)
if(NOT DEFINED LOG)
  run_all(interp "${INTERP}" 1)
endif()

foreach(k IN LISTS runs)
  foreach(kind native played)
    set(label "${name} (run ${k}, ${kind})")
    if(DEFINED LOG)
      compare_logs("${WORK}/${kind}/frames${k}.log" "${LOG}" "${label}")
    else()
      compare_logs("${WORK}/${kind}/frames${k}.log" "${WORK}/interp/frames${k}.log" "${label}")
      execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/${kind}/mem${k}.bin"
        "${WORK}/interp/mem${k}.bin" RESULT_VARIABLE differ)
      if(NOT differ EQUAL 0)
        message(FATAL_ERROR "${label}: the memory dumps differ")
      endif()
      plain_messages("${err_${kind}_${k}}" mn)
      plain_messages("${err_interp_${k}}" mi)
      if(NOT mn STREQUAL mi)
        message(FATAL_ERROR "${label}: messages differ:\n--- native\n${mn}--- interpreted\n${mi}")
      endif()
      if(RESTART)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/${kind}/${name}.sav"
          "${WORK}/interp/${name}.sav" RESULT_VARIABLE differ)
        if(NOT differ EQUAL 0)
          message(FATAL_ERROR "${label}: the save files differ")
        endif()
      endif()
    endif()
  endforeach()
  set(label "${name} (run ${k})")
  if(NOT err_native_${k} MATCHES "modo: codigo nativo recompilado")
    message(FATAL_ERROR "${label}: the native program did not run its blocks:\n${err_native_${k}}")
  endif()
  string(REGEX MATCH "ciclos nativos: ([0-9.]+)%" m "${err_native_${k}}")
  set(share "${CMAKE_MATCH_1}")
  if(share STREQUAL "")
    message(FATAL_ERROR "${label}: no statistics line from --stats:\n${err_native_${k}}")
  endif()
  if(DEFINED MIN_SHARE AND share LESS MIN_SHARE)
    message(FATAL_ERROR "${label}: only ${share}% of the cycles ran native (at least ${MIN_SHARE}% expected)")
  endif()
  message(STATUS "${label}: identical, ${share}% of the cycles native")
endforeach()

if(DEFINED RESULT)
  list(GET runs -1 last)
  file(READ "${WORK}/native/mem${last}.bin" hex OFFSET 2048 LIMIT 1 HEX)
  if(NOT hex STREQUAL "${RESULT}")
    message(FATAL_ERROR "${name}: result $${hex} at $6000, expected $${RESULT}")
  endif()
endif()

# a passed check leaves no copy or save in the build folder; a failed one keeps them to be looked at
file(REMOVE_RECURSE "${WORK}")
