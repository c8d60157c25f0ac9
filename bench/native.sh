#!/usr/bin/env bash
# Native against interpreted frames per second for the demo and the project's ROMs (the
# native programs that the tests build), and the time to recompile and compile the demo.
# Each program runs several times, alternating with the other, and the fastest run of each is
# shown: a busy host (or the host of a virtual machine) only ever slows a run down, by bursts that
# a median of a few runs does not always hide. Frames per second count the program's CPU time.
# Usage: bench/native.sh path/to/build [frames] [rounds]
set -eu
build=$(cd "$1" && pwd)
frames=${2:-10000}
rounds=${3:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# frames per second of one program on a fresh copy of the ROM
fps() {
  local exe=$1 rom=$2; shift 2
  rm -f "$work/r.nes" "$work/r.nes.sav"
  cp "$rom" "$work/r.nes"
  local TIMEFORMAT=%3U+%3S t
  t=$( { time "$exe" --frames "$frames" "$@" "$work/r.nes" >/dev/null 2>&1; } 2>&1)
  awk -v n="$frames" -v t="$t" 'BEGIN { split(t, c, "+"); s = c[1] + c[2]; printf "%.1f\n", n / (s > 0 ? s : 0.001) }'
}

fastest() { sort -n | tail -1; }

printf '%-16s %8s %12s %12s %8s %10s\n' rom frames interp_fps native_fps ratio native_cyc
for exe in "$build"/recomp/tembrixo-native-*; do
  [ -x "$exe" ] || continue
  name=${exe##*/tembrixo-native-}
  rom=$build/roms/$name.nes
  [ -f "$rom" ] || continue
  args=()
  [ "$name" = tembrixo-demo ] && args=(--input "$root/roms/demo/demo.input")
  [ "$name" = pad ] && args=(--input "$root/roms/tests/pad.input")
  : >"$work/i"
  : >"$work/n"
  for _ in $(seq "$rounds"); do
    fps "$build/tembrixo-headless" "$rom" "${args[@]}" >>"$work/i"
    fps "$exe" "$rom" "${args[@]}" >>"$work/n"
  done
  i=$(fastest <"$work/i")
  n=$(fastest <"$work/n")
  rm -f "$work/r.nes.sav"
  share=$("$exe" --frames "$frames" "${args[@]}" --stats "$work/r.nes" 2>&1 >/dev/null |
          sed -n 's/.*ciclos nativos: \([0-9.]*%\).*/\1/p')
  awk -v r="$name" -v f="$frames" -v i="$i" -v n="$n" -v s="$share" \
    'BEGIN { printf "%-16s %8d %12.1f %12.1f %8.2f %10s\n", r, f, i, n, n / i, s }' | tee -a "$work/table"
done
# the goal's figure: the bench ROMs' ratios, as a geometric mean
awk '$1 ~ /^bench_/ { s += log($5); k++ } END { if (k) printf "bench ROMs (%d): native / interpreted, geometric mean %.2f\n", k, exp(s / k) }' "$work/table"

# the demo's unit: recompiling it, and compiling it as the tests (-O1) and a release (-O2) do
trace=$build/recomp/native/tembrixo-demo/trace1.txt
if [ -f "$trace" ] && [ -x "$build/recomp/tembrixo-recomp" ]; then
  cxx=${CXX:-c++}
  t0=$(date +%s.%N)
  "$build/recomp/tembrixo-recomp" "$build/roms/tembrixo-demo.nes" --trace "$trace" -o "$work/unit.cpp" 2>/dev/null
  t1=$(date +%s.%N)
  "$cxx" -std=c++17 -O1 -I "$root/src" -c "$work/unit.cpp" -o "$work/u1.o"
  t2=$(date +%s.%N)
  "$cxx" -std=c++17 -O2 -I "$root/src" -c "$work/unit.cpp" -o "$work/u2.o"
  t3=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v l="$(wc -l <"$work/unit.cpp")" \
    'BEGIN { printf "demo unit (%d lines): recompile %.2f s, compile -O1 %.2f s, -O2 %.2f s\n", l, b - a, c - b, d - c }'
fi
