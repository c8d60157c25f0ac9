# The test suite's last step: the build folder holds no file of a player's that a test made (a
# save, a state, a stored copy, its lock or temporary files, a screenshot), so that `make run`
# and the Windows program in the build start as fresh as a new clone does.
#   cmake -DBUILD=dir -P leftovers.cmake
cmake_minimum_required(VERSION 3.16)  # links are not followed: Wine's prefix links to the whole disk
if(NOT DEFINED BUILD)
  message(FATAL_ERROR "leftovers: BUILD missing")
endif()
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${BUILD}"
  "${BUILD}/*.sav" "${BUILD}/*.estado" "${BUILD}/*tembrixo.nes" "${BUILD}/*tembrixo.nes.*"
  "${BUILD}/*tembrixo-[0-9][0-9][0-9][0-9].png" "${BUILD}/*saves/*")
set(bad "")
foreach(f IN LISTS found)
  # Wine's own prefix and the build's object files are no player's
  if(NOT f MATCHES "^(wine-tests/prefix|CMakeFiles|.*/CMakeFiles)/")
    list(APPEND bad "${f}")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "files a test left in ${BUILD}:\n  ${text}")
endif()
message(STATUS "no saves, states, stored copies or screenshots in ${BUILD}")
