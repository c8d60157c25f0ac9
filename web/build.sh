#!/usr/bin/env bash
# Builds the page with Debian's Emscripten: the machine, the web layer and a game that plays
# when nothing is stored, into OUT (index.html, page.js, tembrixo.js, tembrixo.wasm).
# Usage: web/build.sh TREE OUT [ROM [UNIT]]   (make web; the tests and make native WEB=1 too)
# TREE is the Emscripten build tree; ROM defaults to the demo, UNIT to no native blocks.
set -eu
unset MAKEFLAGS MFLAGS MAKEOVERRIDES
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:?uso: web/build.sh ARVORE SAIDA [ROM [UNIDADE]]}
out=${2:?uso: web/build.sh ARVORE SAIDA [ROM [UNIDADE]]}
rom=${3-}
unit=${4-}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
case $jobs in '' | *[!0-9]*) jobs=2 ;; esac
if ! command -v emcmake >/dev/null || ! command -v emcc >/dev/null; then
  echo "Emscripten (emcc) nao encontrado: scripts/install-deps.sh instala o pacote emscripten" >&2
  exit 1
fi
# Debian's Emscripten finds its JavaScript modules there when Node is not Debian's own
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
case $out in /*) ;; *) out=$PWD/$out ;; esac
opts=(-DCMAKE_BUILD_TYPE=Release -DTEMBRIXO_TESTS=OFF "-DTEMBRIXO_WEB_OUT=$out")
[ -z "$rom" ] || opts+=("-DTEMBRIXO_WEB_ROM=$(cd "$(dirname "$rom")" && pwd)/$(basename "$rom")")
[ -z "$unit" ] || opts+=("-DTEMBRIXO_BLOCKS=$(cd "$(dirname "$unit")" && pwd)/$(basename "$unit")")
mkdir -p "$tree"
log=$tree/build.log
emcmake cmake -S "$root" -B "$tree" "${opts[@]}" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build "$tree" -j "$jobs" --target tembrixo_web >>"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
echo "[web] pagina em $out"
