# The project's own ROMs: 6502 sources in roms/, assembled with ca65 and linked with ld65
# (Debian's cc65) into ${CMAKE_BINARY_DIR}/roms/*.nes as part of `all`, and checked
# through the headless program.

find_program(TEMBRIXO_CA65 ca65)
find_program(TEMBRIXO_LD65 ld65)
if(NOT TEMBRIXO_CA65 OR NOT TEMBRIXO_LD65)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "ca65/ld65 not found: scripts/install-deps.sh installs cc65")
  endif()
  message(WARNING "ca65/ld65 (package cc65) not found: the project's ROMs and their tests are left out")
  if(TEMBRIXO_TESTS)
    # one test in the summary says what is missing, instead of tests that quietly are not there
    tembrixo_missing_test(own_roms_need_cc65 "ca65/ld65 (package cc65) not found: the project's ROMs, their tests and the native programs are left out")
  endif()
  return()
endif()

set(TEMBRIXO_ROM_SRC "${CMAKE_CURRENT_LIST_DIR}/../roms")
get_filename_component(TEMBRIXO_ROM_SRC "${TEMBRIXO_ROM_SRC}" ABSOLUTE)
set(TEMBRIXO_ROM_DIR "${CMAKE_BINARY_DIR}/roms")
set(TEMBRIXO_DEMO_ROM "${TEMBRIXO_ROM_DIR}/tembrixo-demo.nes")
file(GLOB TEMBRIXO_ROM_INCLUDES CONFIGURE_DEPENDS "${TEMBRIXO_ROM_SRC}/include/*.inc")
file(MAKE_DIRECTORY "${TEMBRIXO_ROM_DIR}")

# tembrixo_rom(NAME SOURCE CFG [DEFINE sym=val ...] [DEPENDS file ...])
function(tembrixo_rom name source cfg)
  cmake_parse_arguments(R "" "" "DEFINE;DEPENDS" ${ARGN})
  set(defs "")
  foreach(d IN LISTS R_DEFINE)
    list(APPEND defs -D "${d}")
  endforeach()
  get_filename_component(srcdir "${TEMBRIXO_ROM_SRC}/${source}" DIRECTORY)
  set(obj "${TEMBRIXO_ROM_DIR}/${name}.o")
  set(out "${TEMBRIXO_ROM_DIR}/${name}.nes")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${TEMBRIXO_CA65}" -I "${TEMBRIXO_ROM_SRC}/include" -I "${srcdir}" ${defs}
            -o "${obj}" "${TEMBRIXO_ROM_SRC}/${source}"
    COMMAND "${TEMBRIXO_LD65}" -C "${TEMBRIXO_ROM_SRC}/cfg/${cfg}" -o "${out}" "${obj}"
    DEPENDS "${TEMBRIXO_ROM_SRC}/${source}" "${TEMBRIXO_ROM_SRC}/cfg/${cfg}"
            ${TEMBRIXO_ROM_INCLUDES} ${R_DEPENDS}
    COMMENT "ca65/ld65: roms/${name}.nes"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY TEMBRIXO_ROM_FILES "${out}")
endfunction()

file(GLOB TEMBRIXO_DEMO_PARTS CONFIGURE_DEPENDS "${TEMBRIXO_ROM_SRC}/demo/*.inc")
tembrixo_rom(tembrixo-demo demo/demo.s mmc1-32k.cfg DEPENDS ${TEMBRIXO_DEMO_PARTS})
tembrixo_rom(nrom_v    tests/nrom.s     nrom-chr.cfg  DEFINE VERTICAL=1)
tembrixo_rom(nrom_h    tests/nrom.s     nrom-chr.cfg  DEFINE VERTICAL=0)
tembrixo_rom(mmc1      tests/mmc1.s     mmc1-128k.cfg)
tembrixo_rom(pad       tests/pad.s      nrom.cfg)
tembrixo_rom(oam       tests/oam.s      nrom.cfg)
tembrixo_rom(ppumem    tests/ppumem.s   nrom.cfg)
tembrixo_rom(ppuframe  tests/ppuframe.s nrom.cfg)
tembrixo_rom(apu       tests/apu.s      nrom.cfg)
tembrixo_rom(battery   tests/battery.s  nrom.cfg)
# one rule each of the recompiler's exactness (roms/recomp)
foreach(r io ioidx nmion busy unof rtstab wait branch ramcode delay dloop dma)
  tembrixo_rom(rx_${r} recomp/${r}.s nrom.cfg DEPENDS ${TEMBRIXO_ROM_SRC}/recomp/rx.inc)
endforeach()
tembrixo_rom(rx_bank recomp/bank.s mmc1-64k.cfg DEPENDS ${TEMBRIXO_ROM_SRC}/recomp/rx.inc)
# patterns that cost the most, for the benchmarks (roms/bench)
foreach(r poll parallax sprites)
  tembrixo_rom(bench_${r} bench/${r}.s nrom.cfg DEPENDS ${TEMBRIXO_ROM_SRC}/bench/bench.inc)
endforeach()

# the ROMs that the test programs load (roms/fixtures)
tembrixo_rom(sdlpad       fixtures/sdlpad.s nrom.cfg)
tembrixo_rom(sdlpad_other fixtures/sdlpad.s nrom.cfg DEFINE STEP=$17)
foreach(m 11 22 33 44 55 66 77 AA BB)
  tembrixo_rom(marked_${m} fixtures/marked.s nrom.cfg DEFINE MARK=$${m})
endforeach()
tembrixo_rom(dump         fixtures/dump.s     nrom.cfg)
tembrixo_rom(padport      fixtures/padport.s  nrom.cfg)
tembrixo_rom(nmistack     fixtures/nmistack.s nrom.cfg)
tembrixo_rom(counter      fixtures/counter.s  nrom.cfg)
tembrixo_rom(counter_wide fixtures/counter.s  nrom.cfg DEFINE WIDE=1)
tembrixo_rom(missing      fixtures/missing.s  nrom.cfg)
tembrixo_rom(descent      fixtures/descent.s  nrom.cfg)
foreach(w 0 1 2 3 4 5)
  tembrixo_rom(waits_${w} fixtures/waits.s nrom.cfg DEFINE WAIT=${w})
endforeach()
tembrixo_rom(blocks_scroll fixtures/blocks.s nrom-chr.cfg DEFINE SCROLL=1)
tembrixo_rom(blocks_still  fixtures/blocks.s nrom-chr.cfg DEFINE SCROLL=0)
tembrixo_rom(probe         fixtures/probe.s  nrom.cfg)
tembrixo_rom(vramrun       fixtures/vramrun.s nrom.cfg)

get_property(TEMBRIXO_ROM_FILES GLOBAL PROPERTY TEMBRIXO_ROM_FILES)
add_custom_target(tembrixo_roms ALL DEPENDS ${TEMBRIXO_ROM_FILES})
if(TARGET tembrixo_sdl_tests)
  add_dependencies(tembrixo_sdl_tests tembrixo_roms)
endif()

# Rewrites the committed per-frame log of the demo after a deliberate change of what the
# machine or the demo shows or plays: cmake --build build --target demo-frame-log
set(TEMBRIXO_DEMO_LOG_ARGS
  -DHEADLESS=$<TARGET_FILE:tembrixo-headless>
  -DROM=${TEMBRIXO_DEMO_ROM}
  -DINPUT=${TEMBRIXO_ROM_SRC}/demo/demo.input
  -DLOG=${TEMBRIXO_ROM_SRC}/demo/demo.framelog
  -DFRAMES=3600)
add_custom_target(demo-frame-log
  COMMAND ${CMAKE_COMMAND} ${TEMBRIXO_DEMO_LOG_ARGS} -DWORK=${TEMBRIXO_ROM_DIR}/run/demo-regen
          -DREGEN=1 -P "${TEMBRIXO_ROM_SRC}/check-framelog.cmake"
  DEPENDS tembrixo-headless tembrixo_roms
  VERBATIM)

if(TEMBRIXO_TESTS)
  # name, frames, extra arguments
  function(tembrixo_rom_test name frames)
    add_test(NAME rom_${name}
      COMMAND ${CMAKE_COMMAND}
        -DHEADLESS=$<TARGET_FILE:tembrixo-headless>
        -DROM=${TEMBRIXO_ROM_DIR}/${name}.nes
        -DWORK=${TEMBRIXO_SCRATCH}/rom_${name}
        -DFRAMES=${frames} ${ARGN}
        -P "${TEMBRIXO_ROM_SRC}/check-rom.cmake")
    set_tests_properties(rom_${name} PROPERTIES TIMEOUT 120)
  endfunction()
  tembrixo_rom_test(nrom_v 60)
  tembrixo_rom_test(nrom_h 60)
  tembrixo_rom_test(mmc1 60)
  tembrixo_rom_test(pad 120 -DINPUT=${TEMBRIXO_ROM_SRC}/tests/pad.input)
  tembrixo_rom_test(oam 60)
  tembrixo_rom_test(ppumem 60)
  tembrixo_rom_test(ppuframe 120)
  tembrixo_rom_test(apu 120)
  tembrixo_rom_test(battery 200 -DRESTART=1)

  add_test(NAME rom_demo_frame_log
    COMMAND ${CMAKE_COMMAND} ${TEMBRIXO_DEMO_LOG_ARGS} -DWORK=${TEMBRIXO_SCRATCH}/rom_demo_frame_log
            -P "${TEMBRIXO_ROM_SRC}/check-framelog.cmake")
  set_tests_properties(rom_demo_frame_log PROPERTIES TIMEOUT 300)
  # the same log from the plain colour stage, where this CPU would otherwise take a vector way
  add_test(NAME rom_demo_frame_log_plain
    COMMAND ${CMAKE_COMMAND} ${TEMBRIXO_DEMO_LOG_ARGS} -DWORK=${TEMBRIXO_SCRATCH}/rom_demo_frame_log_plain
            -P "${TEMBRIXO_ROM_SRC}/check-framelog.cmake")
  set_tests_properties(rom_demo_frame_log_plain PROPERTIES TIMEOUT 300 ENVIRONMENT TEMBRIXO_PLAIN=1)
endif()
