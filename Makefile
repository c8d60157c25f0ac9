# Everyday entry points; the build itself is CMake's.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ROM ?= $(call given,BUILD)/roms/tembrixo-demo.nes
RUNFLAGS ?=
BEFORE ?=

# BUILD, JOBS, ROM, INPUT, FRAMES, RUNFLAGS and BEFORE come from outside: their text is taken as given (never expanded
# by make, never passed on to another make, which would expand it) and reaches the shell only
# inside single quotes, a newline as $'\n'.
unexport BUILD JOBS ROM INPUT FRAMES RUNFLAGS BEFORE
MAKEOVERRIDES :=
define newline


endef
given = $(if $(filter command line environment environment override,$(origin $1)),$(value $1),$($1))
quoted = '$(subst $(newline),'$$'\n'',$(subst ','\'',$1))'
build_dir = $(call quoted,$(call given,BUILD))
jobs = $(call quoted,$(call given,JOBS))

.PHONY: all deps build test run bench native native-fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(build_dir) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(build_dir) -j $(jobs)

test: build
	@cd $(build_dir) && ctest --output-on-failure -j $(jobs)

run: build
	@$(build_dir)/tembrixo $(foreach w,$(call given,RUNFLAGS),$(call quoted,$w)) $(call quoted,$(call given,ROM))

# BEFORE=path/to/an/older/tembrixo-headless measures it side by side with this build
bench: build
	@BUILD=$(build_dir) FRAMES=$(call quoted,$(call given,FRAMES)) bash bench/run.sh $(if $(call given,BEFORE),$(call quoted,$(call given,BEFORE))) $(build_dir)/tembrixo-headless
	@bash bench/native.sh $(build_dir)
	@bash bench/units.sh $(build_dir)
	@$(build_dir)/tests/tembrixo_tests --gtest_filter='Rewind.HistoryHoldsWhatTheReadmeSays' | grep 'rewind history'

# play, trace, recompile, build and verify one game: make native ROM=game.nes [INPUT=script] [FRAMES=N]
native: deps
	@BUILD=$(build_dir) JOBS=$(jobs) bash recomp/native.sh $(call quoted,$(call given,ROM)) \
	  $(call quoted,$(call given,INPUT)) $(call quoted,$(call given,FRAMES))

# random programs, each recompiled and compared with the interpreter: make native-fuzz SEEDS=200 [FIRST=1]
SEEDS ?= 200
FIRST ?= 1
native-fuzz: build
	@JOBS="$(JOBS)" bash recomp/fuzz.sh $(BUILD) $(SEEDS) $(FIRST)

clean:
	rm -rf $(build_dir) build-san
