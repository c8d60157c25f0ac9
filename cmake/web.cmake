# The page: the machine and the web layer built with Emscripten into TEMBRIXO_WEB_OUT (index.html,
# page.js, tembrixo.js, tembrixo.wasm). Only in a tree configured with emcmake; `make web` makes one.
if(NOT EMSCRIPTEN)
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
  "-sEXPORTED_FUNCTIONS=[_main,_web_open,_web_step,_web_pending,_web_hash,_web_note,_web_keep]"
  "-sEXPORTED_RUNTIME_METHODS=[FS,ccall,UTF8ToString,addRunDependency,removeRunDependency]"
  "--embed-file" "${rom}@/demo/jogo.nes")
if(NOT TEMBRIXO_WEB_ROM)
  add_dependencies(tembrixo_web tembrixo_roms)
endif()
# copied again whenever they change, as configure_file watches its input
foreach(f index.html page.js)
  configure_file("${PROJECT_SOURCE_DIR}/web/${f}" "${TEMBRIXO_WEB_OUT}/${f}" COPYONLY)
endforeach()
