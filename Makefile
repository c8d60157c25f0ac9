# Everyday entry points; the build itself is CMake's.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ROM ?= $(BUILD)/roms/tembrixo-demo.nes
RUNFLAGS ?=
BEFORE ?=

.PHONY: all deps build test run bench clean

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

clean:
	rm -rf $(BUILD) build-san
