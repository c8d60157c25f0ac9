# mingw-w64: toolchain file for building the Windows program on Linux with MinGW-w64 (x86-64).
# Leaves out any search in the host's libraries: everything links statically from the toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TEMBRIXO_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "target triple of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${TEMBRIXO_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TEMBRIXO_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TEMBRIXO_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TEMBRIXO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
