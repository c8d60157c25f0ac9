# The Linux desktop program on SDL2, and its tests under a virtual X display.
# Left out on Windows, whose desktop program is the Win32 layer, and in the page's tree.
if(WIN32 OR EMSCRIPTEN)
  return()
endif()

find_package(SDL2 CONFIG QUIET)
if(TARGET SDL2::SDL2)
  set(TEMBRIXO_SDL SDL2::SDL2)
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(SDL2PC IMPORTED_TARGET sdl2)
  endif()
  if(NOT TARGET PkgConfig::SDL2PC)
    message(STATUS "SDL2 not found: the desktop program tembrixo is not built")
    return()
  endif()
  set(TEMBRIXO_SDL PkgConfig::SDL2PC)
endif()

find_path(TEMBRIXO_STB stb_image_write.h PATH_SUFFIXES stb)
if(NOT TEMBRIXO_STB)
  message(FATAL_ERROR "stb_image_write.h not found: scripts/install-deps.sh installs libstb-dev")
endif()
add_executable(tembrixo src/main_sdl.cpp src/platform_sdl.cpp src/png.cpp src/desk_keys.cpp src/desk_run.cpp)
target_include_directories(tembrixo SYSTEM PRIVATE ${TEMBRIXO_STB})
target_link_libraries(tembrixo PRIVATE tembrixo_desk tembrixo_machine tembrixo_blocks ${TEMBRIXO_SDL})

if(TEMBRIXO_TESTS)
  # each test that needs one of these skips without it, and fails under CI=true; CI stops here
  foreach(tool Xvfb evilwm xdotool)
    find_program(TEMBRIXO_HAS_${tool} ${tool})
    if(NOT TEMBRIXO_HAS_${tool} AND "$ENV{CI}" STREQUAL "true")
      message(FATAL_ERROR "${tool} not found: scripts/install-deps.sh installs it")
    endif()
  endforeach()
  find_package(GTest REQUIRED)
  find_package(X11 REQUIRED)
  include(GoogleTest)
  add_executable(tembrixo_sdl_tests tests/sdl/test_sdl.cpp tests/sdl/stb_read.cpp tests/sdl/xsession.cpp
    tests/support.cpp)
  target_include_directories(tembrixo_sdl_tests PRIVATE tests src ${X11_INCLUDE_DIR})
  target_include_directories(tembrixo_sdl_tests SYSTEM PRIVATE ${TEMBRIXO_STB})
  target_link_libraries(tembrixo_sdl_tests PRIVATE tembrixo_desk tembrixo_headless_plat tembrixo_machine tembrixo_blocks
    ${X11_LIBRARIES} GTest::gtest GTest::gtest_main)
  target_compile_definitions(tembrixo_sdl_tests PRIVATE
    TEMBRIXO_SDL_EXE="$<TARGET_FILE:tembrixo>"
    TEMBRIXO_HEADLESS="$<TARGET_FILE:tembrixo-headless>"
    TEMBRIXO_TESTROMS="${TEMBRIXO_TESTROMS}"
    TEMBRIXO_ROM_DIR="${CMAKE_BINARY_DIR}/roms"
    TEMBRIXO_SCRATCH="${TEMBRIXO_SCRATCH}"
    TEMBRIXO_LSAN_SUPP="${CMAKE_CURRENT_SOURCE_DIR}/tests/sdl/lsan.supp")
  add_dependencies(tembrixo_sdl_tests tembrixo tembrixo-headless)
  add_executable(tembrixo_xdnd_drop tests/sdl/xdnd_drop.cpp tests/sdl/xsession.cpp)
  target_include_directories(tembrixo_xdnd_drop PRIVATE tests ${X11_INCLUDE_DIR})
  target_link_libraries(tembrixo_xdnd_drop PRIVATE ${X11_LIBRARIES})
  gtest_discover_tests(tembrixo_sdl_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900 LABELS sdl FIXTURES_REQUIRED workspace)
endif()
