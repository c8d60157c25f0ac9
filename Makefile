# Everyday entry points; the build itself is CMake's.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ROM ?= $(BUILD)/roms/tembrixo-demo.nes
RUNFLAGS ?=
BEFORE ?=

.PHONY: all deps build test run bench native clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@$(BUILD)/tembrixo $(RUNFLAGS) "$(ROM)"

# BEFORE=path/to/an/older/tembrixo-headless measures it side by side with this build
bench: build
	@BUILD=$(BUILD) bash bench/run.sh $(BEFORE) $(BUILD)/tembrixo-headless
	@bash bench/native.sh $(BUILD)
	@$(BUILD)/tests/tembrixo_tests --gtest_also_run_disabled_tests --gtest_filter='Rewind.DISABLED_*' | grep 'rewind history'

# play, trace, recompile, build and verify one game: make native ROM=game.nes [INPUT=script] [FRAMES=N]
native: deps
	@BUILD="$(abspath $(BUILD))" JOBS="$(JOBS)" bash recomp/native.sh "$(ROM)" "$(INPUT)" "$(FRAMES)"

clean:
	rm -rf $(BUILD) build-san
