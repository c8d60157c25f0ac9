# The page: the machine and the web layer built with Emscripten into TEMBRIXO_WEB_OUT (index.html,
# page.js, tembrixo.js, tembrixo.wasm), in a tree configured with emcmake (`make web` makes one).
# In the native tree: that tree built beside it for the tests, and the tests in headless Chromium.

if(NOT EMSCRIPTEN)
  # a sanitized tree sanitizes no WebAssembly: the page is built and tested by the plain tree
  if(NOT TEMBRIXO_TESTS OR NOT TARGET tembrixo_roms OR TEMBRIXO_SANITIZE)
    return()
  endif()
  find_program(TEMBRIXO_EMCC emcc)
  find_program(TEMBRIXO_NODE node)
  find_program(TEMBRIXO_NPM npm)
  set(page "${CMAKE_BINARY_DIR}/web")
  set(nodes "${CMAKE_BINARY_DIR}/web-node")
  set(why "")
  if(NOT TEMBRIXO_EMCC)
    set(why "Emscripten (emcc) nao encontrado: scripts/install-deps.sh instala o pacote emscripten")
  elseif(NOT TEMBRIXO_NODE OR NOT TEMBRIXO_NPM)
    set(why "Node.js e npm nao encontrados: os testes da pagina rodam no playwright-core")
  endif()
  if(why)
    message(STATUS "${why}: the page's tests are skipped")
    add_test(NAME web.page COMMAND sh -c "echo \"PULADO: $1\"; [ \"$CI\" != true ] || exit 1; exit 77" sh "${why}")
    set_tests_properties(web.page PROPERTIES SKIP_RETURN_CODE 77 LABELS web)
    return()
  endif()
  # the page with the demo this tree built, so that the tests compare it with this headless program
  file(GLOB web_inputs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/src/*.h"
    "${PROJECT_SOURCE_DIR}/web/*")
  add_custom_command(OUTPUT "${page}/tembrixo.wasm"
    COMMAND ${CMAKE_COMMAND} -E env JOBS=4 bash "${PROJECT_SOURCE_DIR}/web/build.sh" "${CMAKE_BINARY_DIR}/web-build"
            "${page}" "${TEMBRIXO_DEMO_ROM}"
    COMMAND ${CMAKE_COMMAND} -E touch "${page}/tembrixo.wasm"
    DEPENDS ${web_inputs} "${CMAKE_CURRENT_LIST_FILE}" "${PROJECT_SOURCE_DIR}/CMakeLists.txt" "${TEMBRIXO_DEMO_ROM}"
    COMMENT "Emscripten: the page in web/"
    VERBATIM)
  # playwright-core at the version the lock file pins, with no browser of its own
  add_custom_command(OUTPUT "${nodes}/node_modules/playwright-core/package.json"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${nodes}"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/tests/web/package.json"
            "${PROJECT_SOURCE_DIR}/tests/web/package-lock.json" "${nodes}"
    COMMAND ${CMAKE_COMMAND} -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
            "${TEMBRIXO_NPM}" ci --prefix "${nodes}" --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch "${nodes}/node_modules/playwright-core/package.json"
    DEPENDS "${PROJECT_SOURCE_DIR}/tests/web/package-lock.json"
    COMMENT "npm ci: playwright-core for the page's tests"
    VERBATIM)
  add_custom_target(tembrixo_page ALL DEPENDS "${page}/tembrixo.wasm" "${nodes}/node_modules/playwright-core/package.json")
  add_dependencies(tembrixo_page tembrixo_roms)
  add_test(NAME web.page
    COMMAND "${TEMBRIXO_NODE}" "${PROJECT_SOURCE_DIR}/tests/web/page.test.js" --web "${page}"
            --headless $<TARGET_FILE:tembrixo-headless> --roms "${CMAKE_BINARY_DIR}/roms"
            --input "${PROJECT_SOURCE_DIR}/roms/demo/demo.input")
  set_tests_properties(web.page PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS web
    ENVIRONMENT "NODE_PATH=${nodes}/node_modules")
  # a game's native page through make native WEB=1: the demo, traced, recompiled and built
  add_test(NAME web.native
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/web/native.sh" "${TEMBRIXO_NODE}" $<TARGET_FILE:tembrixo-headless>
            $<TARGET_FILE:tembrixo-recomp> "${TEMBRIXO_DEMO_ROM}")
  set_tests_properties(web.native PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1200 LABELS web
    ENVIRONMENT "NODE_PATH=${nodes}/node_modules")
  return()
endif()

set(TEMBRIXO_WEB_OUT "${CMAKE_BINARY_DIR}/web" CACHE PATH "folder the page is built into")
set(TEMBRIXO_WEB_ROM "" CACHE FILEPATH "the game the page plays when nothing is stored (default: the demo)")
set(rom "${TEMBRIXO_WEB_ROM}")
if(NOT rom)
  if(NOT TARGET tembrixo_roms)
    message(FATAL_ERROR "the page needs the demo ROM: install cc65 (scripts/install-deps.sh) or give TEMBRIXO_WEB_ROM")
  endif()
  set(rom "${TEMBRIXO_DEMO_ROM}")
endif()

find_path(TEMBRIXO_STB stb_image_write.h PATH_SUFFIXES stb PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT TEMBRIXO_STB)
  message(FATAL_ERROR "stb_image_write.h not found: scripts/install-deps.sh installs libstb-dev")
endif()

add_executable(tembrixo_web src/platform_web.cpp src/png.cpp src/desk_keys.cpp src/desk_run.cpp)
target_include_directories(tembrixo_web SYSTEM PRIVATE ${TEMBRIXO_STB})
target_link_libraries(tembrixo_web PRIVATE tembrixo_desk tembrixo_machine tembrixo_blocks)
set_target_properties(tembrixo_web PROPERTIES OUTPUT_NAME tembrixo SUFFIX ".js"
  RUNTIME_OUTPUT_DIRECTORY "${TEMBRIXO_WEB_OUT}" LINK_DEPENDS "${rom}")
# The Runner's loop waits inside plat_frame; Asyncify lets it give the browser its turn there.
# No indirect call leads to a wait, so only the calls on the way to one are rewritten and the
# machine's own loops run as they are.
target_link_options(tembrixo_web PRIVATE
  -sASYNCIFY=1 -sASYNCIFY_IGNORE_INDIRECT=1 -sALLOW_MEMORY_GROWTH=1 -sFORCE_FILESYSTEM=1 -lidbfs.js
  "-sEXPORTED_FUNCTIONS=[_main,_web_open,_web_step,_web_pending,_web_hash,_web_note]"
  "-sEXPORTED_RUNTIME_METHODS=[FS,ccall,UTF8ToString,addRunDependency,removeRunDependency]"
  "--embed-file" "${rom}@/demo/jogo.nes")
if(NOT TEMBRIXO_WEB_ROM)
  add_dependencies(tembrixo_web tembrixo_roms)
endif()
# copied again whenever they change, as configure_file watches its input
foreach(f index.html page.js)
  configure_file("${PROJECT_SOURCE_DIR}/web/${f}" "${TEMBRIXO_WEB_OUT}/${f}" COPYONLY)
endforeach()
