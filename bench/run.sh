#!/usr/bin/env bash
# Frames per second of the headless program per ROM, the multiple of real time and the
# geometric mean; with a second program (an older build, say) both side by side.
# Usage: bench/run.sh program [program2] ; FRAMES (10000) and ROUNDS (5) from the environment.
# Each round runs every program once on every ROM, the programs alternating, so that a noisy
# machine hurts them alike; the table shows the median round.
set -eu
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "uso: bench/run.sh programa [programa2]" >&2; exit 1; }
progs=("$@")
for p in "${progs[@]}"; do
  [ -x "$p" ] || { echo "programa nao encontrado: $p" >&2; exit 1; }
done
frames=${FRAMES:-10000}
rounds=${ROUNDS:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
tests=${TEMBRIXO_TESTROMS:-$root/../shared/testroms}

# name, ROM, input script (or -): the demo played by its script, nestest, some of the own
# test ROMs, some public test ROMs and the bench ROMs
cases=(
  "demo|$build/roms/tembrixo-demo.nes|$root/roms/demo/demo.input"
  "nestest|$tests/nestest/nestest.nes|-"
  "instr_official|$tests/instr_test-v5/official_only.nes|-"
  "sprite_hit_01|$tests/sprite_hit/01.basics.nes|-"
  "vbl_clear_time|$tests/ppu/vbl_clear_time.nes|-"
  "own_mmc1|$build/roms/mmc1.nes|-"
  "own_apu|$build/roms/apu.nes|-"
  "own_ppuframe|$build/roms/ppuframe.nes|-"
  "bench_poll|$build/roms/bench_poll.nes|-"
  "bench_parallax|$build/roms/bench_parallax.nes|-"
  "bench_sprites|$build/roms/bench_sprites.nes|-"
)

# the ROMs are copied, so that no save file lands beside the originals
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=()
for c in "${cases[@]}"; do
  IFS='|' read -r name rom input <<<"$c"
  if [ -f "$rom" ]; then
    cp "$rom" "$work/$name.nes"
    names+=("$name")
    echo "$input" >"$work/$name.input"
  else
    echo "sem $rom: fica de fora" >&2
  fi
done
[ ${#names[@]} -gt 0 ] || { echo "nenhuma ROM para medir" >&2; exit 1; }

# one line per run: program number, ROM name, seconds
times=$work/times
: >"$times"
for ((r = 1; r <= rounds; r++)); do
  for name in "${names[@]}"; do
    input=$(cat "$work/$name.input")
    for i in "${!progs[@]}"; do
      args=(--frames "$frames")
      [ "$input" != "-" ] && args+=(--input "$input")
      t0=$(date +%s.%N)
      "${progs[$i]}" "${args[@]}" "$work/$name.nes" >/dev/null 2>&1 || true
      t1=$(date +%s.%N)
      echo "$i $name $t0 $t1" >>"$times"
    done
  done
  echo "rodada $r de $rounds" >&2
done

labels=""
for p in "${progs[@]}"; do labels="$labels $(basename "$p")"; done
awk -v frames="$frames" -v nprog="${#progs[@]}" -v order="${names[*]}" -v labels="$labels" '
  { s = $4 - $3; k = $1 SUBSEP $2; n[k]++; t[k, n[k]] = s }
  function median(k,    m, i, j, v, a) {
    m = n[k]
    for (i = 1; i <= m; i++) a[i] = t[k, i]
    for (i = 2; i <= m; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
    return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
  }
  END {
    split(order, roms, " "); split(labels, lab, " ")
    printf "%-16s %7s", "rom", "frames"
    for (p = 0; p < nprog; p++) printf " %24s %7s", substr(lab[p + 1], 1, 20) " fps", "x_real"
    if (nprog == 2) printf " %8s", "ratio"
    printf "\n"
    for (r = 1; r in roms; r++) {
      printf "%-16s %7d", roms[r], frames
      for (p = 0; p < nprog; p++) {
        f = frames / median(p SUBSEP roms[r]); fps[p] = f; lg[p] += log(f)
        printf " %24.1f %7.1f", f, f / 60.0988
      }
      if (nprog == 2) printf " %8.2f", fps[1] / fps[0]
      printf "\n"; count++
    }
    printf "%-16s %7s", "geometric mean", ""
    for (p = 0; p < nprog; p++) { g[p] = exp(lg[p] / count); printf " %24.1f %7.1f", g[p], g[p] / 60.0988 }
    if (nprog == 2) printf " %8.2f", g[1] / g[0]
    printf "\n"
  }' "$times"
