#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a short time on a seed corpus made from
# the project's own ROMs, input scripts and kept states. Usage: fuzz/run.sh [seconds per target] [ROM folder]
set -eu
cd "$(dirname "$0")/.."
secs=${1:-5}
roms=${2:-build/roms}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTEMBRIXO_FUZZ=ON \
  -DTEMBRIXO_TESTS=OFF -DTEMBRIXO_CROSS=OFF >/dev/null
targets=fuzz
if ! ls "$roms"/*.nes >/dev/null 2>&1; then
  targets="fuzz tembrixo_roms"
  roms=build-fuzz/roms
fi
cmake --build build-fuzz -j "$jobs" --target $targets >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/rom-seeds" "$work/script-seeds" "$work/state-seeds"
cp "$roms"/*.nes "$work/rom-seeds/"
cp roms/tests/pad.input roms/demo/demo.input "$work/script-seeds/"
# the kept states are the demo's, so the state target plays the demo; its other inputs patch
# one of them field by field
cp tests/states/*.state "$work/state-seeds/"
export FUZZ_STATE_ROM="$roms/tembrixo-demo.nes" FUZZ_STATE_BASE=tests/states/demo-600.state
for t in loader:rom-seeds machine:rom-seeds script:script-seeds state:state-seeds; do
  name=${t%%:*} seeds=${t#*:}
  len=(-max_len=262144)
  # a state holds a whole picture, and only a state of the right length gets past the header
  [ "$name" = state ] && len=(-max_len=524288 -len_control=0)
  mkdir -p "$work/$name"
  echo "fuzz_$name: ${secs}s" >&2
  # new inputs go to the scratch corpus; the seeds stay as they are
  TMPDIR="$work" build-fuzz/fuzz/fuzz_$name -max_total_time="$secs" "${len[@]}" -close_fd_mask=3 \
    -artifact_prefix="$work/" -print_final_stats=0 "$work/$name" "$work/$seeds" 2>"$work/$name.log" || {
    tail -40 "$work/$name.log" >&2
    exit 1
  }
done
