#!/usr/bin/env bash
# The whole loop for one game: interpreted run with a trace, recompiler, native builds
# (headless, Linux desktop, Windows), native run whose frame log must equal the interpreter's.
# Usage: recomp/native.sh ROM [INPUT] [FRAMES]     (make native ROM=... INPUT=... FRAMES=...)
set -eu
rom=${1:-}
input=${2:-}
frames=${3:-}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 4 ] && jobs=4

fail() { echo "$*" >&2; exit 1; }
[ -n "$rom" ] || fail "uso: make native ROM=jogo.nes [INPUT=roteiro] [FRAMES=N]"
# a script or a recording is played to its last line, so that all the play reaches is traced
if [ -z "$frames" ] && [ -n "$input" ] && [ -f "$input" ]; then
  frames=$(awk '!/^[ \t]*(#|$)/ { n = $1 + 0 } END { print n + 0 }' "$input")
  [ "$frames" -ge 600 ] || frames=600
fi
[ -n "$frames" ] || frames=600
case $frames in ''|*[!0-9]*) fail "FRAMES invalido: $frames" ;; esac
[ "$frames" -gt 0 ] || fail "FRAMES invalido: $frames"
[ -z "$input" ] || [ -f "$input" ] || fail "Nao consegui abrir $input"

# the interpreter and the recompiler (and the project's ROMs, if the game is one of them)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets="tembrixo-headless tembrixo-recomp"
case $rom in "$build"/roms/*|build/roms/*) targets="$targets tembrixo_roms" ;; esac
cmake --build "$build" -j "$jobs" --target $targets >/dev/null
[ -f "$rom" ] || fail "Nao consegui abrir $rom"
rom=$(cd "$(dirname "$rom")" && pwd)/$(basename "$rom")
[ -z "$input" ] || input=$(cd "$(dirname "$input")" && pwd)/$(basename "$input")

name=$(basename "$rom")
name=${name%.*}
dir=$build/native/$name
mkdir -p "$dir/traces" "$dir/interp" "$dir/native"
opts=(--frames "$frames")
[ -z "$input" ] || opts+=(--input "$input")

# A fresh copy for every run, so that no save file beside the player's ROM is read or written.
fresh() {
  rm -f "$1/$name.nes" "$1/$name.nes.sav"
  cp "$rom" "$1/$name.nes"
}

# each run adds a trace; earlier ones (and those recorded while playing) keep their coverage
k=1
while [ -e "$dir/traces/run-$k.txt" ]; do k=$((k + 1)); done
echo "[native] 1/4 rodando no interpretador ($frames quadros) e gravando o rastro"
fresh "$dir/interp"
"$build/tembrixo-headless" --interp "${opts[@]}" --trace-missing "$dir/traces/run-$k.txt" \
  --frame-log "$dir/interp/frames.log" --mem-dump "$dir/interp/mem.bin" "$dir/interp/$name.nes" \
  2>"$dir/interp/messages.txt" || { cat "$dir/interp/messages.txt" >&2; fail "A execucao interpretada falhou."; }
grep '^Aviso:' "$dir/interp/messages.txt" >&2 || true

echo "[native] 2/4 recompilando"
traces=()
for t in "$dir"/traces/*.txt; do traces+=(--trace "$t"); done
"$build/recomp/tembrixo-recomp" "$rom" "${traces[@]}" -o "$dir/unit.cpp" --report "$dir/report.txt"

echo "[native] 3/4 compilando os programas nativos"
cmake -S "$root" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DTEMBRIXO_TESTS=OFF \
  -DTEMBRIXO_BLOCKS="$dir/unit.cpp" >/dev/null
cmake --build "$dir/build" -j "$jobs" --target tembrixo-headless >/dev/null
built="$dir/build/tembrixo-headless"
if cmake --build "$dir/build" -j "$jobs" --target tembrixo >/dev/null 2>&1; then
  built="$built $dir/build/tembrixo"
else
  echo "[native] programa de desktop Linux nao compilado (SDL2 ausente?)" >&2
fi
if cmake --build "$dir/build" -j "$jobs" --target tembrixo_win32 >/dev/null 2>&1; then
  built="$built $dir/build/win32/tembrixo.exe"
else
  echo "[native] programa Windows nao compilado (MinGW-w64 ausente?)" >&2
fi

echo "[native] 4/4 rodando o programa nativo e comparando os quadros"
fresh "$dir/native"
"$dir/build/tembrixo-headless" "${opts[@]}" --stats --frame-log "$dir/native/frames.log" \
  --mem-dump "$dir/native/mem.bin" "$dir/native/$name.nes" 2>"$dir/native/messages.txt" \
  || { cat "$dir/native/messages.txt" >&2; fail "A execucao nativa falhou."; }
first=$(awk 'NR == FNR { a[FNR] = $0; n = FNR; next }
             { if (!(FNR in a) || a[FNR] != $0) { print FNR; exit } m = FNR }
             END { if (m < n) print m + 1 }' "$dir/interp/frames.log" "$dir/native/frames.log" | head -1)
if [ -n "$first" ]; then
  fail "Diferenca no quadro $first: o programa nativo nao bate com o interpretador (veja $dir/interp/frames.log e $dir/native/frames.log)."
fi
cmp -s "$dir/interp/mem.bin" "$dir/native/mem.bin" || fail "A memoria ao final difere do interpretador."

# both speeds with the same program, over enough frames that starting up does not count;
# the best of three runs, since a busy machine only ever slows one down
speed() {
  local t0 t1 best=0 k
  for k in 1 2 3; do
    fresh "$dir/$1"
    t0=$(date +%s.%N)
    "$dir/build/tembrixo-headless" $2 --frames "$sframes" ${input:+--input "$input"} "$dir/$1/$name.nes" 2>/dev/null
    t1=$(date +%s.%N)
    best=$(awk -v f="$sframes" -v a="$t0" -v b="$t1" -v m="$best" 'BEGIN { x = f / (b - a); printf "%.0f", (x > m ? x : m) }')
  done
  echo "$best"
}
sframes=$frames
[ "$sframes" -ge 1800 ] || sframes=1800
n=$(speed native "")
i=$(speed interp --interp)
share=$(sed -n 's/.*ciclos nativos: \([0-9.]*%\).*/\1/p' "$dir/native/messages.txt")
awk -v f="$frames" -v s="$share" -v n="$n" -v i="$i" -v sf="$sframes" 'BEGIN {
  printf "[native] %d quadros identicos | ciclos nativos: %s | em %d quadros: interpretado %d quadros/s, nativo %d quadros/s (%.2fx)\n", f, s, sf, i, n, n / i }'
echo "[native] relatorio do recompilador: $dir/report.txt"
for p in $built; do echo "[native] programa: $p"; done
