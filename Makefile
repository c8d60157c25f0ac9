# Everyday entry points; the build itself is CMake's.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ROM ?= $(call given,BUILD)/roms/tembrixo-demo.nes
RUNFLAGS ?=
BEFORE ?=
PREFIX ?= /usr/local
DESTDIR ?=

# BUILD, JOBS, ROM, INPUT, FRAMES, RUNFLAGS, BEFORE, WEB, PORT, PREFIX and DESTDIR come from outside: their text is taken as given (never expanded
# by make, never passed on to another make, which would expand it) and reaches the shell only
# inside single quotes, a newline as $'\n'.
unexport BUILD JOBS ROM INPUT FRAMES RUNFLAGS BEFORE WEB PORT PREFIX DESTDIR
MAKEOVERRIDES :=
define newline


endef
given = $(if $(filter command line environment environment override,$(origin $1)),$(value $1),$($1))
quoted = '$(subst $(newline),'$$'\n'',$(subst ','\'',$1))'
build_dir = $(call quoted,$(call given,BUILD))
jobs = $(call quoted,$(call given,JOBS))
# every program and test; make run's own configuration leaves the tests and Windows out
configure = cmake -S . -B $(build_dir) -DCMAKE_BUILD_TYPE=Release -DTEMBRIXO_TESTS=ON -DTEMBRIXO_CROSS=ON >/dev/null
# what building and playing need on Linux, no more
PLAY_PIECES = base sdl roms

.PHONY: all deps deps-play build test run-build run install dist bench native native-fuzz clean web web-serve

all: build

deps:
	@bash scripts/install-deps.sh

deps-play:
	@bash scripts/install-deps.sh $(PLAY_PIECES)

build: deps
	@$(configure)
	@cmake --build $(build_dir) -j $(jobs)

# ctest names a skipped test but not how many there were or why; the closing lines say both
test: build
	@cd $(build_dir) && mkdir -p Testing && { ctest --output-on-failure -j $(jobs) | tee Testing/make-test.txt; rc=$${PIPESTATUS[0]}; \
	  cmake -DOUT=Testing/make-test.txt -DLOG=Testing/Temporary/LastTest.log \
	  -P $(call quoted,$(CURDIR)/tests/skips.cmake); exit $$rc; }

# A player's make run: the Linux program and the demo only, configured without the tests the
# first time; the build's progress is kept off the screen, its errors are not.
run-build: deps-play
	@[ -f $(build_dir)/CMakeCache.txt ] || cmake -S . -B $(build_dir) -DCMAKE_BUILD_TYPE=Release \
	  -DTEMBRIXO_TESTS=OFF -DTEMBRIXO_CROSS=OFF >/dev/null
	@cmake --build $(build_dir) -j $(jobs) --target tembrixo tembrixo_roms >/dev/null

run: run-build
	@$(build_dir)/tembrixo $(foreach w,$(call given,RUNFLAGS),$(call quoted,$w)) $(call quoted,$(call given,ROM))

# the Linux layout of the Debian package, under PREFIX (default /usr/local) in DESTDIR
install: deps
	@$(configure)
	@cmake --build $(build_dir) -j $(jobs) --target tembrixo tembrixo-headless tembrixo_dist_files
	@DESTDIR=$(call quoted,$(call given,DESTDIR)) cmake --install $(build_dir) --strip \
	  --prefix $(call quoted,$(call given,PREFIX))

# the release files in BUILD/dist: the Windows zip and the Debian package
dist: deps
	@$(configure)
	@cmake --build $(build_dir) -j $(jobs) --target dist

# BEFORE=path/to/an/older/tembrixo-headless measures it side by side with this build
bench: build
	@BUILD=$(build_dir) FRAMES=$(call quoted,$(call given,FRAMES)) bash bench/run.sh $(if $(call given,BEFORE),$(call quoted,$(call given,BEFORE))) $(build_dir)/tembrixo-headless
	@bash bench/native.sh $(build_dir)
	@bash bench/units.sh $(build_dir)
	@$(build_dir)/tests/tembrixo_tests --gtest_filter='Rewind.HistoryHoldsWhatTheReadmeSays' | grep 'rewind history'
	@if command -v node >/dev/null; then NODE_PATH=$(build_dir)/web-node/node_modules node bench/web.js $(build_dir); fi

# play, trace, recompile, build and verify one game: make native ROM=game.nes [INPUT=script] [FRAMES=N]
# [WEB=1: its page too]
native: deps
	@BUILD=$(build_dir) JOBS=$(jobs) WEB=$(call quoted,$(call given,WEB)) bash recomp/native.sh $(call quoted,$(call given,ROM)) \
	  $(call quoted,$(call given,INPUT)) $(call quoted,$(call given,FRAMES))

# the page, built with Emscripten into BUILD/web, and served on 127.0.0.1: make web; make web-serve [PORT=8000]
web: deps
	@JOBS=$(jobs) bash web/build.sh $(build_dir)/web-build $(build_dir)/web

web-serve:
	@bash web/serve.sh $(build_dir)/web $(call quoted,$(call given,PORT))

# random programs, each recompiled and compared with the interpreter: make native-fuzz SEEDS=200 [FIRST=1]
SEEDS ?= 200
FIRST ?= 1
native-fuzz: build
	@JOBS="$(JOBS)" bash recomp/fuzz.sh $(BUILD) $(SEEDS) $(FIRST)

clean:
	rm -rf $(build_dir) build-san build-clang
