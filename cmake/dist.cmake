# The release files and make install: the Linux layout (component "linux": the programs in
# bin, the desktop entry, the icons, the manual pages, the copyright) and the Windows folder
# (component "windows": tembrixo.exe with the README, the licence and the notices of what it
# links statically). `cmake --build build --target dist` makes both into build/dist/.
include(GNUInstallDirs)
# install and the packages take what the build made; they do not build everything first
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(TEMBRIXO_DIST_FILES "${CMAKE_BINARY_DIR}/dist-files")
set(TEMBRIXO_PACKAGING "${PROJECT_SOURCE_DIR}/packaging")
set(TEMBRIXO_ICON_SIZES 16 32 48 64 128 256)
set(TEMBRIXO_DIST_DEPENDS "")

# the licence as DEP-5 wants a text: each line indented, an empty one written " ."
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" licence_lines)
set(LICENSE_TEXT "")
foreach(l IN LISTS licence_lines)
  if(l STREQUAL "")
    string(APPEND LICENSE_TEXT " .\n")
  else()
    string(APPEND LICENSE_TEXT " ${l}\n")
  endif()
endforeach()
string(STRIP "${LICENSE_TEXT}" LICENSE_TEXT)
set(LICENSE_TEXT " ${LICENSE_TEXT}")

find_program(TEMBRIXO_GZIP gzip)
find_program(TEMBRIXO_PY python3)
if(NOT WIN32 AND TARGET tembrixo AND NOT (TEMBRIXO_GZIP AND TEMBRIXO_PY))
  message(STATUS "gzip or python3 not found: make install and the .deb are left out")
elseif(NOT WIN32 AND TARGET tembrixo)
  configure_file("${TEMBRIXO_PACKAGING}/copyright.in" "${TEMBRIXO_DIST_FILES}/copyright" @ONLY)
  set(gz "")
  foreach(page tembrixo.6 tembrixo-headless.6 changelog)
    if(page STREQUAL "changelog")
      configure_file("${TEMBRIXO_PACKAGING}/changelog.in" "${TEMBRIXO_DIST_FILES}/changelog" @ONLY)
    else()
      configure_file("${TEMBRIXO_PACKAGING}/${page}" "${TEMBRIXO_DIST_FILES}/${page}" @ONLY)
    endif()
    # -n: no name or time in the header, so the same page gives the same bytes
    add_custom_command(OUTPUT "${TEMBRIXO_DIST_FILES}/${page}.gz"
      COMMAND ${TEMBRIXO_GZIP} -9nf -k "${TEMBRIXO_DIST_FILES}/${page}"
      DEPENDS "${TEMBRIXO_DIST_FILES}/${page}"
      VERBATIM)
    list(APPEND gz "${TEMBRIXO_DIST_FILES}/${page}.gz")
  endforeach()
  set(icons "")
  foreach(s IN LISTS TEMBRIXO_ICON_SIZES)
    list(APPEND icons "${TEMBRIXO_DIST_FILES}/icons/${s}x${s}/apps/tembrixo.png")
  endforeach()
  add_custom_command(OUTPUT ${icons}
    COMMAND ${TEMBRIXO_PY} "${TEMBRIXO_PACKAGING}/icon.py" "${TEMBRIXO_DIST_FILES}/icons"
    DEPENDS "${TEMBRIXO_PACKAGING}/icon.py"
    VERBATIM)
  add_custom_target(tembrixo_dist_files ALL DEPENDS ${gz} ${icons})

  install(TARGETS tembrixo tembrixo-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT linux)
  install(FILES "${TEMBRIXO_PACKAGING}/tembrixo.desktop"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT linux)
  foreach(s IN LISTS TEMBRIXO_ICON_SIZES)
    install(FILES "${TEMBRIXO_DIST_FILES}/icons/${s}x${s}/apps/tembrixo.png"
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${s}x${s}/apps COMPONENT linux)
  endforeach()
  install(FILES "${TEMBRIXO_DIST_FILES}/tembrixo.6.gz" "${TEMBRIXO_DIST_FILES}/tembrixo-headless.6.gz"
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT linux)
  install(FILES "${TEMBRIXO_DIST_FILES}/copyright" "${TEMBRIXO_DIST_FILES}/changelog.gz"
    "${PROJECT_SOURCE_DIR}/README.md"
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT linux)
  list(APPEND TEMBRIXO_DIST_DEPENDS tembrixo tembrixo-headless tembrixo_dist_files)
endif()

# The Windows folder. Its notices are those of the toolchain that built the .exe: the MinGW-w64
# runtime and GCC's support libraries, linked in statically, and stb_image_write, compiled in.
set(win_exe "")
if(WIN32 AND TARGET tembrixo)
  install(TARGETS tembrixo RUNTIME DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  list(APPEND TEMBRIXO_DIST_DEPENDS tembrixo)
elseif(TARGET tembrixo_win32)
  install(FILES "${TEMBRIXO_WIN_DIR}/tembrixo.exe" DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  list(APPEND TEMBRIXO_DIST_DEPENDS tembrixo_win32)
endif()
if(TARGET tembrixo_win32 OR WIN32)
  find_path(TEMBRIXO_STB stb_image_write.h PATH_SUFFIXES stb PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
  set(notices "Third-party code in tembrixo.exe\n================================\n\n")
  string(APPEND notices "stb_image_write (screenshots as PNG), compiled in:\n\n")
  file(READ "${TEMBRIXO_STB}/stb_image_write.h" stb)
  string(FIND "${stb}" "This software is available under 2 licenses" at)
  if(at LESS 0)
    message(FATAL_ERROR "the licence of ${TEMBRIXO_STB}/stb_image_write.h was not found")
  endif()
  string(SUBSTRING "${stb}" ${at} -1 stb)
  string(REPLACE "*/" "" stb "${stb}")
  string(APPEND notices "${stb}\n")
  foreach(doc mingw-w64-common gcc-mingw-w64-base)
    set(f "/usr/share/doc/${doc}/copyright")
    if(EXISTS "${f}")
      file(READ "${f}" text)
      string(APPEND notices "\nThe MinGW-w64 toolchain (${doc}), whose runtime is linked in statically:\n\n${text}")
    elseif(NOT WIN32)
      message(WARNING "${f} not found: the Windows zip's notices leave it out")
    endif()
  endforeach()
  file(WRITE "${TEMBRIXO_DIST_FILES}/NOTICES.txt" "${notices}")
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION . RENAME README.txt COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES "${TEMBRIXO_DIST_FILES}/NOTICES.txt" DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME tembrixo)
set(CPACK_PACKAGE_VENDOR "the tembrixo developers")
set(CPACK_PACKAGE_CONTACT "tembrixo maintainers <maintainers@users.noreply.c-seed-a076e523.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "NES game player with a static recompiler")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tembrixo plays NES games (NROM and MMC1 boards) from iNES ROM files in a\nwindow, with sound, a game pad, saved states, rewind, fast-forward,\nrun-ahead, Game Genie codes and recordings of play. tembrixo-headless runs\nthe same machine with no window, for tests and automation.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/dist")
# a generator only where its programs are built
set(CPACK_GENERATOR "")
# the .deb's dependencies come from dpkg-shlibdeps; without it (no Debian system) there is no .deb
find_program(TEMBRIXO_SHLIBDEPS dpkg-shlibdeps)
if(TARGET tembrixo_dist_files AND TEMBRIXO_SHLIBDEPS)
  list(APPEND CPACK_GENERATOR DEB)
endif()
if(TARGET tembrixo_win32 OR WIN32)
  list(APPEND CPACK_GENERATOR ZIP)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_LINUX_PACKAGE_NAME tembrixo)
set(CPACK_DEBIAN_LINUX_FILE_NAME "tembrixo_${PROJECT_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# where Debian keeps machines that run another system's programs (games would want /usr/games)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_ARCHIVE_WINDOWS_FILE_NAME "tembrixo-${PROJECT_VERSION}-win64")
# each generator takes its own component: the .deb the Linux layout, the zip the Windows folder
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/dist-generator.cmake")
include(CPack)

add_custom_target(dist
  COMMAND ${CMAKE_CPACK_COMMAND} --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${CMAKE_BINARY_DIR}/dist/_CPack_Packages"
  DEPENDS ${TEMBRIXO_DIST_DEPENDS}
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  VERBATIM)

# The packages are made once, by the first of these tests, and the others look at them; a
# sanitizer build makes no release, so it leaves them out.
if(TEMBRIXO_TESTS AND CMAKE_CPACK_COMMAND AND NOT WIN32 AND NOT TEMBRIXO_SANITIZE)
  find_program(TEMBRIXO_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(TEMBRIXO_PYTHON python3)
  add_test(NAME dist_make COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target dist)
  set_tests_properties(dist_make PROPERTIES FIXTURES_SETUP dist TIMEOUT 600)
  foreach(c deb zip install play_packages)
    add_test(NAME dist_${c} COMMAND ${TEMBRIXO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/dist_check.py
      --dist ${CMAKE_BINARY_DIR}/dist --version ${PROJECT_VERSION} --source ${PROJECT_SOURCE_DIR}
      --headless $<TARGET_FILE:tembrixo-headless> --rom ${CMAKE_BINARY_DIR}/roms/tembrixo-demo.nes
      --build ${CMAKE_BINARY_DIR} --scratch ${TEMBRIXO_SCRATCH}/dist_${c} ${c})
    set_tests_properties(dist_${c} PROPERTIES FIXTURES_REQUIRED dist TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS dist)
  endforeach()
  # the package lists alone: no package is needed
  set_tests_properties(dist_play_packages PROPERTIES FIXTURES_REQUIRED "")
  if(NOT TARGET tembrixo_win32)
    set_tests_properties(dist_zip PROPERTIES DISABLED ON)
  endif()
endif()
