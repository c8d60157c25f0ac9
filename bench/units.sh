#!/usr/bin/env bash
# Host instructions per frame (callgrind), in total and per unit: picture (ppu*.cpp), sound
# (apu.cpp), CPU (generated.cpp) and the Runner (everything else: bus, loop, platform, libc).
# Two runs of different lengths per ROM, so that start-up cancels out.
# Then, for each ROM with a native program in the build, its instructions per frame against the
# interpreter's, and the geometric mean of interpreted / native.
# Usage: bench/units.sh path/to/build [program] ; FRAMES1 (60) and FRAMES2 (360) from the environment.
set -eu
command -v valgrind >/dev/null || { echo "sem valgrind: instrucoes por frame ficam de fora" >&2; exit 0; }
build=$(cd "$1" && pwd)
prog=${2:-$build/tembrixo-headless}
f1=${FRAMES1:-60}
f2=${FRAMES2:-360}
root=$(cd "$(dirname "$0")/.." && pwd)
tests=${TEMBRIXO_TESTROMS:-$root/../shared/testroms}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# which unit each function belongs to, from the symbols of the machine's object files
objs=$build/CMakeFiles/tembrixo_machine.dir/src
for u in ppu ppu_colour apu generated; do
  nm -C --defined-only "$objs/$u.cpp.o" 2>/dev/null | awk -v u="${u%%_*}" '$2 ~ /^[tTwW]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print u "\t" $0 }'
done >"$work/units"

# name|ROM|input script or -
cases=(
  "demo|$build/roms/tembrixo-demo.nes|$root/roms/demo/demo.input"
  "bench_poll|$build/roms/bench_poll.nes|-"
  "bench_parallax|$build/roms/bench_parallax.nes|-"
  "bench_sprites|$build/roms/bench_sprites.nes|-"
  "nestest|$tests/nestest/nestest.nes|-"
  "sprite_hit_01|$tests/sprite_hit/01.basics.nes|-"
  "own_apu|$build/roms/apu.nes|-"
  "own_ppuframe|$build/roms/ppuframe.nes|-"
)

# exclusive instructions per unit of one run: "total ppu apu cpu runner"
run() {
  local rom=$1 input=$2 frames=$3 exe=${4:-$prog} out=$work/cg
  local args=(--frames "$frames")
  [ "$input" != "-" ] && args+=(--input "$input")
  rm -f "$out" "$work/r.nes.sav"
  cp "$rom" "$work/r.nes"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$exe" "${args[@]}" "$work/r.nes" >/dev/null 2>&1 || true
  callgrind_annotate --threshold=100 --inclusive=no "$out" 2>/dev/null |
    awk -F'\t' 'NR == FNR { u[$2] = $1; next }
      /PROGRAM TOTALS/ { next }
      /^ *[0-9,]+ +\(/ {
        n = $0; sub(/^ */, "", n); sub(/ .*/, "", n); gsub(/,/, "", n)
        f = $0; sub(/^[^:]*:/, "", f); sub(/ \[[^]]*\]$/, "", f)
        k = (f in u) ? u[f] : "runner"; c[k] += n; t += n
      }
      END { printf "%d %d %d %d %d\n", t, c["ppu"], c["apu"], c["generated"], c["runner"] }' "$work/units" -
}

printf '%-16s %12s %10s %10s %10s %10s\n' rom instr/frame picture sound cpu runner
natives=()
for c in "${cases[@]}"; do
  IFS='|' read -r name rom input <<<"$c"
  [ -f "$rom" ] || { echo "sem $rom: fica de fora" >&2; continue; }
  a=$(run "$rom" "$input" "$f1")
  b=$(run "$rom" "$input" "$f2")
  echo "$a $b" | awk -v n="$name" -v d=$((f2 - f1)) '{
    printf "%-16s %12.0f %10.0f %10.0f %10.0f %10.0f\n", n, ($6-$1)/d, ($7-$2)/d, ($8-$3)/d, ($9-$4)/d, ($10-$5)/d }'
  native=$build/recomp/tembrixo-native-$(basename "$rom" .nes)
  [ -x "$native" ] && natives+=("$name|$rom|$input|$native|$(echo "$a $b" | awk -v d=$((f2 - f1)) '{ printf "%.0f", ($6-$1)/d }')")
done

[ ${#natives[@]} -gt 0 ] || exit 0
echo
printf '%-16s %12s %12s %8s\n' rom interpreted native ratio
for c in "${natives[@]}"; do
  IFS='|' read -r name rom input native interp <<<"$c"
  a=$(run "$rom" "$input" "$f1" "$native")
  b=$(run "$rom" "$input" "$f2" "$native")
  echo "$a $b" | awk -v n="$name" -v i="$interp" -v d=$((f2 - f1)) '{
    t = ($6-$1)/d; printf "%-16s %12.0f %12.0f %8.2f\n", n, i, t, i / t }'
done | awk '{ print; if ($4 > 0) { s += log($4); k++ } } END { if (k) printf "%-16s %12s %12s %8.2f\n", "geometric mean", "", "", exp(s / k) }'
