#!/usr/bin/env bash
# A game's native page: make native's loop with WEB=1 in a folder of its own, then the page's
# batch against the interpreter in headless Chromium.
# Usage: tests/web/native.sh NODE HEADLESS RECOMP ROM
set -eu
node=$1 headless=$2 recomp=$3 rom=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$rom" "$work/jogo.nes"
# the page's build needs Emscripten; without it the test says so and is skipped
if ! command -v emcc >/dev/null; then
  echo "PULADO: Emscripten (emcc) nao encontrado"
  [ "${CI-}" != true ] || exit 1
  exit 77
fi
BUILD=$work/build NATIVE_HEADLESS=$headless NATIVE_RECOMP=$recomp NATIVE_QUICK=1 WEB=1 JOBS=4 \
  bash "$root/recomp/native.sh" "$work/jogo.nes" "" 600
"$node" "$root/tests/web/page.test.js" --native "$work/build/native/jogo/web" --headless "$headless" \
  --rom "$work/jogo.nes" --frames 600
