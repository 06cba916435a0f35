#!/usr/bin/env bash
# Runs a command on an X server of its own, whose display number the server
# chose itself. `xvfb-run -a` guesses a free number before it starts the
# server, so tests started together guessed the same one, and one of them
# met the other's server (and its authorisation) instead of its own.
#
#   tests/own_display.sh [--screen WxHxD] COMMAND [ARGS...]
set -euo pipefail

screen=()
if [[ ${1:-} == --screen ]]; then
  screen=(-screen 0 "$2")
  shift 2
fi

dir=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# The server writes its number once it listens; a server that fails closes
# the pipe without one, and the read ends then too.
mkfifo "$dir/number"
Xvfb -displayfd 3 -nolisten tcp "${screen[@]}" 3>"$dir/number" 2>"$dir/log" &
server=$!
number=
read -r number <"$dir/number" || true
if [[ -z $number ]]; then
  echo "own_display: the X server did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi

status=0
DISPLAY=":$number" XAUTHORITY=/dev/null "$@" || status=$?
exit "$status"
