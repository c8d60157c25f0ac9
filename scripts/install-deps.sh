#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Each piece of the project lists its own packages in scripts/packages-PIECE.txt; with pieces
# named (install-deps.sh base sdl roms) only theirs are brought, else every list's.
# TEMBRIXO_DEPS_LIST=1 prints the packages wanted, one a line, and installs nothing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/packages-*.txt)
else
  for piece in "$@"; do
    case "$piece" in
      *[!a-z0-9-]* | "") echo "install-deps.sh: peca invalida: $piece" >&2; exit 1 ;;
    esac
    [ -f "$here/packages-$piece.txt" ] || { echo "install-deps.sh: nao ha $here/packages-$piece.txt" >&2; exit 1; }
    lists+=("$here/packages-$piece.txt")
  done
fi
want=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n\n' | sed '/^$/d' | sort -u)
if [ "${TEMBRIXO_DEPS_LIST:-}" = 1 ]; then
  printf '%s\n' $want
  exit 0
fi
# one query for them all: a package dpkg does not know is left out of its answer
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $want 2>/dev/null | sed -n 's/ install ok installed$//p' || true)
have=" $(echo $installed) "
missing=""
for p in $want; do
  case "$have" in *" $p "*) ;; *) missing="$missing $p" ;; esac
done
[ -z "$missing" ] && exit 0
echo "instalando:$missing" >&2
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# a log of this run's own, so that two runs at once never write into each other's
log=$(mktemp "${TMPDIR:-/tmp}/tembrixo-apt.XXXXXX")
if ! $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends $missing >"$log" 2>&1; then
  $sudo apt-get update -q >>"$log" 2>&1 || true
  $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends $missing >>"$log" 2>&1 || {
    tail -20 "$log" >&2; echo "o registro inteiro esta em $log" >&2; exit 1; }
fi
rm -f "$log"
