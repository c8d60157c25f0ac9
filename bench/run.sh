#!/usr/bin/env bash
# Frames per second of the headless program on a few ROMs, and the multiple of real time.
# Usage: bench/run.sh path/to/tembrixo-headless [frames]
set -eu
exe=$1
frames=${2:-6000}
root=$(cd "$(dirname "$0")/.." && pwd)
roms=${TEMBRIXO_TESTROMS:-$root/../shared/testroms}
list=""
for r in "$root/build/roms/tembrixo-demo.nes" "$roms/instr_test-v5/official_only.nes" "$roms/nestest/nestest.nes" \
         "$roms/sprite_hit/01.basics.nes"; do
  [ -f "$r" ] && list="$list $r"
done
[ -n "$list" ] || { echo "nenhuma ROM para medir" >&2; exit 1; }
printf '%-28s %8s %10s %8s\n' rom frames fps x_real
for r in $list; do
  t0=$(date +%s.%N)
  "$exe" --frames "$frames" "$r" 2>/dev/null || true
  t1=$(date +%s.%N)
  awk -v n="$frames" -v a="$t0" -v b="$t1" -v r="$(basename "$r")" \
    'BEGIN { s = b - a; f = n / s; printf "%-28s %8d %10.1f %8.1f\n", r, n, f, f / 60.0988 }'
done
