# The Windows desktop program: built natively on Windows (MSVC or MinGW), and on Linux
# cross-built with MinGW-w64 and tested under Wine in a virtual X display.

if(WIN32)
  # GUI subsystem, so that no console window opens beside the game; main() stays the entry.
  find_path(TEMBRIXO_STB stb_image_write.h PATH_SUFFIXES stb PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TEMBRIXO_STB)
    message(FATAL_ERROR "stb_image_write.h not found (Debian: libstb-dev)")
  endif()
  add_executable(tembrixo WIN32 src/main_win32.cpp src/platform_win32.cpp src/png.cpp src/desk_keys.cpp src/desk_run.cpp)
  target_include_directories(tembrixo SYSTEM PRIVATE ${TEMBRIXO_STB})
  target_link_libraries(tembrixo PRIVATE tembrixo_desk tembrixo_machine tembrixo_blocks user32 gdi32 winmm comdlg32 shell32)
  add_executable(tembrixo_desk_check tests/win32/desk_check.cpp src/desk.cpp src/args.cpp src/keymap.cpp)
  target_include_directories(tembrixo_desk_check PRIVATE src tests)
  add_executable(tembrixo_dialog_probe tests/win32/dialog_probe.cpp)
  target_link_libraries(tembrixo_dialog_probe PRIVATE user32)
  add_executable(tembrixo_key_send tests/win32/key_send.cpp)
  target_link_libraries(tembrixo_key_send PRIVATE user32)
  if(MSVC)
    target_link_options(tembrixo PRIVATE /ENTRY:mainCRTStartup)
  elseif(MINGW)
    # no runtime DLLs to carry beside the .exe
    foreach(t tembrixo tembrixo_desk_check tembrixo_dialog_probe tembrixo_key_send)
      target_link_options(${t} PRIVATE -static $<$<CONFIG:Release>:-s>)
    endforeach()
  endif()
  if(TEMBRIXO_TESTS)
    add_test(NAME win32_desk_check COMMAND tembrixo_desk_check)
  endif()
  return()
endif()

option(TEMBRIXO_CROSS "cross-build tembrixo.exe with MinGW-w64 and test it under Wine" ON)
if(NOT TEMBRIXO_CROSS)
  return()
endif()

find_program(TEMBRIXO_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT TEMBRIXO_MINGW_CXX)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "x86_64-w64-mingw32-g++ not found: scripts/install-deps.sh installs it")
  endif()
  message(WARNING "x86_64-w64-mingw32-g++ not found: tembrixo.exe and its Wine tests are left out")
  return()
endif()

include(ExternalProject)
set(TEMBRIXO_WIN_DIR "${CMAKE_BINARY_DIR}/win32")
set(TEMBRIXO_WIN_TARGETS tembrixo tembrixo_desk_check tembrixo_dialog_probe tembrixo_key_send)
if(CMAKE_GENERATOR MATCHES "Makefiles")
  # $(MAKE) lets the inner build share the outer one's job slots
  set(TEMBRIXO_WIN_BUILD $(MAKE) ${TEMBRIXO_WIN_TARGETS})
else()
  set(TEMBRIXO_WIN_BUILD ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${TEMBRIXO_WIN_TARGETS})
endif()
ExternalProject_Add(tembrixo_win32
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${TEMBRIXO_WIN_DIR}"
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DTEMBRIXO_TESTS=OFF
    -DTEMBRIXO_BLOCKS=${TEMBRIXO_BLOCKS}
  BUILD_COMMAND ${TEMBRIXO_WIN_BUILD}
  BUILD_ALWAYS 1
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS
    "${TEMBRIXO_WIN_DIR}/tembrixo.exe"
    "${TEMBRIXO_WIN_DIR}/tembrixo_desk_check.exe"
    "${TEMBRIXO_WIN_DIR}/tembrixo_dialog_probe.exe"
    "${TEMBRIXO_WIN_DIR}/tembrixo_key_send.exe")

if(NOT TEMBRIXO_TESTS)
  return()
endif()
enable_testing()

# the program runs under Wine on a virtual display, keys sent and pictures taken with X's tools
set(TEMBRIXO_WINE_MISSING "")
foreach(tool wine Xvfb xdotool xwd)
  find_program(TEMBRIXO_HAS_${tool} ${tool})
  if(NOT TEMBRIXO_HAS_${tool})
    list(APPEND TEMBRIXO_WINE_MISSING ${tool})
  endif()
endforeach()
if(TEMBRIXO_WINE_MISSING)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${TEMBRIXO_WINE_MISSING} not found: scripts/install-deps.sh installs them")
  endif()
  message(WARNING "${TEMBRIXO_WINE_MISSING} not found: the Windows program's tests under Wine are left out")
  tembrixo_missing_test(win32_tests_need_wine
    "${TEMBRIXO_WINE_MISSING} not found: the Windows program's tests under Wine are left out")
  return()
endif()

# the system's interpreter first: a per-user shim may not work in CI's environment
find_program(TEMBRIXO_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TEMBRIXO_PYTHON python3)
if(NOT TEMBRIXO_PYTHON)
  message(FATAL_ERROR "python3 not found: the Wine tests need it")
endif()
set(TEMBRIXO_WINE_WORK "${TEMBRIXO_SCRATCH}/wine")
set(TEMBRIXO_WINE_CHECK
  ${TEMBRIXO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/win32/wine_check.py
  --work ${TEMBRIXO_WINE_WORK}
  --exe ${TEMBRIXO_WIN_DIR}/tembrixo.exe
  --bin ${TEMBRIXO_WIN_DIR}
  --headless $<TARGET_FILE:tembrixo-headless>
  --roms ${TEMBRIXO_TESTROMS}
  --demo ${CMAKE_BINARY_DIR}/roms/tembrixo-demo.nes
  --own-roms ${CMAKE_BINARY_DIR}/roms
  --program-version ${PROJECT_VERSION}
  --zip ${CMAKE_BINARY_DIR}/dist/tembrixo-${PROJECT_VERSION}-win64.zip)
if(TARGET tembrixo_xdnd_drop)
  list(APPEND TEMBRIXO_WINE_CHECK --xdnd $<TARGET_FILE:tembrixo_xdnd_drop>)
endif()

# One virtual display and one Wine prefix for the whole run; every test that opens a window
# takes the display alone, since keys, focus and screenshots are the display's.
add_test(NAME win32_session_start COMMAND ${TEMBRIXO_WINE_CHECK} start)
add_test(NAME win32_session_stop COMMAND ${TEMBRIXO_WINE_CHECK} stop)
set_tests_properties(win32_session_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 900)
set_tests_properties(win32_session_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)

set(TEMBRIXO_WINE_CASES
  desk hashes window_sizes resize fullscreen_keys run_ends stored_copy picker_cancel
  picker_choose keyboard timer_pacing pacing_stall sound_file sound_stall help unicode_paths message_box
  screenshot pause fast_forward drop whole_pixels states kept_state record genie_ahead rewind mute dist_zip keys_file
  open_dialog)
foreach(c IN LISTS TEMBRIXO_WINE_CASES)
  add_test(NAME win32_${c} COMMAND ${TEMBRIXO_WINE_CHECK} ${c})
  # a generous time-out: a busy machine makes Wine slow, which no case measures
  set_tests_properties(win32_${c} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 900
    SKIP_RETURN_CODE 77 LABELS win32)
  if(NOT c STREQUAL "desk")
    set_tests_properties(win32_${c} PROPERTIES RESOURCE_LOCK x_display)
  endif()
endforeach()
# the release zip, which the dist_make test makes once
set_tests_properties(win32_dist_zip PROPERTIES FIXTURES_REQUIRED "wine;dist")
