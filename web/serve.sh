#!/usr/bin/env bash
# Serves the built page on 127.0.0.1 with Python's http.server (make web-serve [PORT=8000]).
set -eu
dir=${1:?uso: web/serve.sh PASTA [PORTA]}
port=${2:-8000}
case $port in '' | *[!0-9]*) echo "PORT invalido: $port" >&2; exit 1 ;; esac
[ -f "$dir/index.html" ] || { echo "Pagina nao encontrada em $dir: rode make web antes" >&2; exit 1; }
echo "tembrixo no navegador: http://127.0.0.1:$port/ (Ctrl+C encerra)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir"
