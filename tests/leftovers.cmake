# The test suite's first and last steps, over the scratch root every test works in:
#   cmake -DSCRATCH=dir -DCLEAR=1 -P leftovers.cmake   empties it (Wine's prefix stays)
#   cmake -DSCRATCH=dir -P leftovers.cmake             fails on any player's file a test left
# A player's file is a save, a state, a stored copy, its lock or temporary files, a screenshot.
cmake_minimum_required(VERSION 3.16)  # links are not followed: Wine's prefix links to the whole disk
if(NOT DEFINED SCRATCH)
  message(FATAL_ERROR "leftovers: SCRATCH missing")
endif()
if(CLEAR)
  file(MAKE_DIRECTORY "${SCRATCH}")
  file(GLOB entries LIST_DIRECTORIES true "${SCRATCH}/*")
  foreach(e IN LISTS entries)
    # Wine's prefix takes a minute to make; the Wine tests clear their own folder around it
    if(NOT e STREQUAL "${SCRATCH}/wine")
      file(REMOVE_RECURSE "${e}")
    endif()
  endforeach()
  return()
endif()
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${SCRATCH}"
  "${SCRATCH}/*.sav" "${SCRATCH}/*.estado" "${SCRATCH}/*tembrixo.nes" "${SCRATCH}/*tembrixo.nes.*"
  "${SCRATCH}/*tembrixo-[0-9][0-9][0-9][0-9].png" "${SCRATCH}/*saves/*")
set(bad "")
foreach(f IN LISTS found)
  # Wine's own prefix is no player's
  if(NOT f MATCHES "^wine/prefix/")
    list(APPEND bad "${f}")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "files a test left in ${SCRATCH}:\n  ${text}")
endif()
message(STATUS "no saves, states, stored copies or screenshots in ${SCRATCH}")
