#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Each piece of the project lists its own packages in scripts/packages-*.txt.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
want=$(cat "$here"/packages-*.txt | sed 's/#.*//' | tr -s ' \t' '\n\n' | sed '/^$/d' | sort -u)
missing=""
for p in $want; do
  st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$st" in *" installed") ;; *) missing="$missing $p" ;; esac
done
[ -z "$missing" ] && exit 0
echo "instalando:$missing" >&2
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends $missing >/tmp/tembrixo-apt.log 2>&1; then
  $sudo apt-get update -q >/tmp/tembrixo-apt.log 2>&1
  $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends $missing >>/tmp/tembrixo-apt.log 2>&1 || {
    tail -20 /tmp/tembrixo-apt.log >&2; exit 1; }
fi
