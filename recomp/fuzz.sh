#!/usr/bin/env bash
# Random programs, each traced on the interpreter, recompiled, built at -O1 and run against the
# interpreter: frame log, memory dump and messages must be the same.
# Usage: recomp/fuzz.sh BUILD [SEEDS] [FIRST] [FRAMES]      (make native-fuzz SEEDS=200)
set -eu
build=$(cd "$1" && pwd)
seeds=${2:-200}
first=${3:-1}
frames=${4:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
cxx=${CXX:-c++}
lib=$build/recomp/libtembrixo_native_base.a
[ -f "$lib" ] || { echo "Nao encontrei $lib: rode make antes" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

one() {
  local s=$1 d=$work/$1
  mkdir -p "$d/i" "$d/n"
  python3 "$root/recomp/randprog.py" "$s" "$d/p.nes"
  cp "$d/p.nes" "$d/i/p.nes"
  cp "$d/p.nes" "$d/n/p.nes"
  "$build/tembrixo-headless" --interp --frames "$frames" --trace-missing "$d/t.txt" "$d/p.nes" 2>/dev/null
  "$build/recomp/tembrixo-recomp" "$d/p.nes" --trace "$d/t.txt" -o "$d/unit.cpp" 2>/dev/null
  "$cxx" -std=c++17 -O1 -I "$root/src" "$d/unit.cpp" "$lib" -o "$d/native"
  "$build/tembrixo-headless" --frames "$frames" --frame-log "$d/i/f.log" --mem-dump "$d/i/m.bin" \
    "$d/i/p.nes" 2>"$d/i/err"
  "$d/native" --frames "$frames" --frame-log "$d/n/f.log" --mem-dump "$d/n/m.bin" "$d/n/p.nes" 2>"$d/n/err"
  grep -v '^\[recomp\]' "$d/i/err" >"$d/i/msg" || true
  grep -v '^\[recomp\]' "$d/n/err" >"$d/n/msg" || true
  grep -q 'modo: codigo nativo recompilado' "$d/n/err" || { echo "semente $s: sem codigo nativo"; return 1; }
  cmp -s "$d/i/f.log" "$d/n/f.log" || { echo "semente $s: registro de quadros difere"; return 1; }
  cmp -s "$d/i/m.bin" "$d/n/m.bin" || { echo "semente $s: memoria difere"; return 1; }
  cmp -s "$d/i/msg" "$d/n/msg" || { echo "semente $s: mensagens diferem"; return 1; }
  rm -rf "$d"
}
export -f one
export work build root frames cxx lib
fails=$(seq "$first" $((first + seeds - 1)) | xargs -P "$jobs" -I{} bash -c 'one {} || true')
if [ -n "$fails" ]; then
  echo "$fails" >&2
  echo "[native-fuzz] $(echo "$fails" | wc -l) de $seeds sementes diferem" >&2
  exit 1
fi
echo "[native-fuzz] $seeds sementes identicas (de $first a $((first + seeds - 1)), $frames quadros cada)"
