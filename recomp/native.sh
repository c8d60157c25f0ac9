#!/usr/bin/env bash
# The whole loop for one game: interpreted run with a trace, recompiler, native builds
# (headless, Linux desktop, Windows), native run whose frame log must equal the interpreter's.
# Usage: recomp/native.sh ROM [INPUT] [FRAMES]     (make native ROM=... INPUT=... FRAMES=...)
# ROM, INPUT and FRAMES are taken as they are: they only ever reach a program as one argument,
# and the native folder is named after a plain form of the ROM's name.
# WEB=1 also builds the page with the game's unit (make native ROM=... WEB=1).
# NATIVE_HEADLESS and NATIVE_RECOMP name programs built already; NATIVE_QUICK=1 builds only the
# headless native program, unoptimised, and measures no speed (both for the tests).
set -eu
# cmake's own make must not take our make's command-line definitions, nor expand them
unset MAKEFLAGS MFLAGS MAKEOVERRIDES
rom=${1-}
input=${2-}
frames=${3-}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
limit=1000000

fail() { printf '%s\n' "$*" >&2; exit 1; }
[ -n "$rom" ] || fail "uso: make native ROM=jogo.nes [INPUT=roteiro] [FRAMES=N]"
case $jobs in '' | *[!0-9]*) fail "JOBS invalido: $jobs" ;; esac
[ "$jobs" -gt 4 ] && jobs=4
[ "$jobs" -ge 1 ] || jobs=1
case $build in /*) ;; *) build=$PWD/$build ;; esac
case $build in
  *[\;\"\$\\\`#]* | *$'\n'*) fail "BUILD com um caractere que o CMake nao aceita (; \" \$ \\ \` # ou quebra de linha): $build" ;;
esac

# A whole number of 1 to the limit, leading zeros dropped; empty when it is none.
count() {
  case $1 in '' | *[!0-9]*) return 0 ;; esac
  local v=${1#"${1%%[!0]*}"}
  [ -n "$v" ] && [ ${#v} -le ${#limit} ] && [ "$v" -le "$limit" ] && printf '%s' "$v"
  return 0
}
if [ -n "$frames" ]; then
  n=$(count "$frames")
  [ -n "$n" ] || fail "FRAMES invalido: $frames (um numero de 1 a $limit)"
  frames=$n
fi
[ -z "$input" ] || [ -f "$input" ] || fail "Nao consegui abrir $input"
given=$rom
# every path reaches a tool whole and as a path: absolute, so that none reads "-" or "x=y" as
# something else (awk takes those for standard input and an assignment)
case $rom in /*) ;; *) rom=$PWD/$rom ;; esac
case $input in /* | '') ;; *) input=$PWD/$input ;; esac
# a script or a recording is played to its last line, so that all the play reaches is traced;
# a line the script reader refuses is left for it to name
if [ -z "$frames" ] && [ -n "$input" ]; then
  last=$(LC_ALL=C awk '{ sub(/#.*/, ""); gsub(/\r/, ""); if (NF) v = $1 } END { print v }' <"$input")
  case $last in
    '' | *[!0-9]*) frames=600 ;;
    *)
      frames=$(count "$last")
      [ -n "$frames" ] || [ -z "${last//0/}" ] ||
        fail "O roteiro $input vai ate o quadro $last, alem do limite de $limit quadros; escolha quantos rodar com FRAMES=N"
      [ "${frames:-0}" -ge 600 ] || frames=600
      ;;
  esac
fi
[ -n "$frames" ] || frames=600
# one of the project's own ROMs may still have to be built
own=0
case $rom in "$build"/roms/*) own=1 ;; esac
[ -f "$rom" ] || [ $own = 1 ] || fail "Nao consegui abrir $given"
# a recompiler built already says at once whether the ROM is one it takes, before anything is
# configured or built; the one built below checks again
early=${NATIVE_RECOMP:-$build/recomp/tembrixo-recomp}
if [ -f "$rom" ] && [ -x "$early" ]; then
  "$early" --check "$rom" || fail "A ROM foi recusada; nada foi feito."
fi

# the interpreter and the recompiler (and the project's ROMs, if the game is one of them)
headless=${NATIVE_HEADLESS-}
recomp=${NATIVE_RECOMP-}
if [ -z "$headless" ] || [ -z "$recomp" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  targets=(tembrixo-headless tembrixo-recomp)
  [ $own = 0 ] || targets+=(tembrixo_roms)
  cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null
  headless=$build/tembrixo-headless
  recomp=$build/recomp/tembrixo-recomp
fi
[ -f "$rom" ] || fail "Nao consegui abrir $given"
"$recomp" --check "$rom" || fail "A ROM foi recusada; nada foi feito."

# the folder is named after the ROM's name in letters, digits, '.', '_' and '-' only (a name that
# had others gets a checksum of the whole name, so that two names do not meet)
base=${rom##*/}
name=${base%.*}
safe=$(printf '%s' "$name" | LC_ALL=C tr -c 'A-Za-z0-9._-' '_')
case $safe in '' | .*) safe=_$safe ;; esac
[ "$safe" = "$name" ] || safe=$safe-$(printf '%s' "$name" | cksum | cut -d ' ' -f 1)
name=$safe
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
"$headless" --interp "${opts[@]}" --trace-missing "$dir/traces/run-$k.txt" \
  --frame-log "$dir/interp/frames.log" --mem-dump "$dir/interp/mem.bin" "$dir/interp/$name.nes" \
  2>"$dir/interp/messages.txt" || { cat "$dir/interp/messages.txt" >&2; fail "A execucao interpretada falhou."; }
grep '^Aviso:' "$dir/interp/messages.txt" >&2 || true

echo "[native] 2/4 recompilando"
traces=()
for t in "$dir"/traces/*.txt; do traces+=(--trace "$t"); done
"$recomp" "$rom" "${traces[@]}" -o "$dir/unit.cpp" --report "$dir/report.txt"

echo "[native] 3/4 compilando os programas nativos"
type=Release
[ "${NATIVE_QUICK-}" != 1 ] || type=Debug
cmake -S "$root" -B "$dir/build" -DCMAKE_BUILD_TYPE="$type" -DTEMBRIXO_TESTS=OFF \
  -DTEMBRIXO_BLOCKS="$dir/unit.cpp" >/dev/null
cmake --build "$dir/build" -j "$jobs" --target tembrixo-headless >/dev/null
built=("$dir/build/tembrixo-headless")
if [ "${NATIVE_QUICK-}" != 1 ]; then
  if cmake --build "$dir/build" -j "$jobs" --target tembrixo >/dev/null 2>&1; then
    built+=("$dir/build/tembrixo")
  else
    echo "[native] programa de desktop Linux nao compilado (SDL2 ausente?)" >&2
  fi
  if cmake --build "$dir/build" -j "$jobs" --target tembrixo_win32 >/dev/null 2>&1; then
    built+=("$dir/build/win32/tembrixo.exe")
  else
    echo "[native] programa Windows nao compilado (MinGW-w64 ausente?)" >&2
  fi
fi

if [ "${WEB-}" = 1 ]; then
  # the game the page plays is this ROM, and its blocks run as WebAssembly
  bash "$root/web/build.sh" "$dir/web-build" "$dir/web" "$rom" "$dir/unit.cpp" >/dev/null ||
    fail "A pagina nao foi compilada."
  built+=("$dir/web/index.html")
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

share=$(sed -n 's/.*ciclos nativos: \([0-9.]*%\).*/\1/p' "$dir/native/messages.txt")
if [ "${NATIVE_QUICK-}" = 1 ]; then
  printf '[native] %d quadros identicos | ciclos nativos: %s\n' "$frames" "$share"
else
  # Both speeds with the same program, in CPU time (a busy machine's waits do not count) over
  # at least 10000 frames, so that starting up is lost in the run; the two alternate and each
  # keeps its fastest of five, since other work on the machine only ever slows a run down.
  sframes=$frames
  [ "$sframes" -ge 10000 ] || sframes=10000
  sopts=(--frames "$sframes")
  [ -z "$input" ] || sopts+=(--input "$input")
  fps() {
    local TIMEFORMAT=%3U+%3S t
    fresh "$dir/$1"
    t=$( { time "$dir/build/tembrixo-headless" "${@:2}" "${sopts[@]}" "$dir/$1/$name.nes" >/dev/null 2>&1; } 2>&1)
    awk -v f="$sframes" -v t="$t" 'BEGIN { split(t, c, "+"); s = c[1] + c[2]; printf "%.0f\n", f / (s > 0 ? s : 0.001) }'
  }
  n=0
  i=0
  for _ in 1 2 3 4 5; do
    x=$(fps native)
    [ "$x" -le "$n" ] || n=$x
    x=$(fps interp --interp)
    [ "$x" -le "$i" ] || i=$x
  done
  awk -v f="$frames" -v s="$share" -v n="$n" -v i="$i" -v sf="$sframes" 'BEGIN {
    printf "[native] %d quadros identicos | ciclos nativos: %s | em %d quadros, tempo de CPU, o melhor de 5: interpretado %d quadros/s, nativo %d quadros/s (%.2fx)\n", f, s, sf, i, n, n / i }'
fi
# one path a line, whole, whatever it holds
printf '[native] relatorio do recompilador: %s\n' "$dir/report.txt"
for p in "${built[@]}"; do printf '[native] programa: %s\n' "$p"; done
