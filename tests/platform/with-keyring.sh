#!/bin/bash
# Runs one command against a real Secret Service: a private session bus (which
# starts none of the machine's services) with a gnome-keyring daemon that creates and unlocks a new login keyring in a fresh
# home folder, both ended afterwards. The password is a throwaway: an empty
# one creates no login keyring, and storing would then wait for a prompt that
# cannot be shown. Exits with the command's status.
# usage: with-keyring.sh COMMAND [ARGUMENTS...]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"

HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_RUNTIME_DIR="$scratch/runtime" \
  dbus-run-session --config-file="$here/private-bus.conf" -- bash -c '
    set -u
    printf "throwaway" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
    keyring=$!
    # The daemon is ready once it owns the Secret Service name on the bus.
    for _ in $(seq 100); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
           org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
        break
      fi
      sleep 0.1
    done
    "$@"
    status=$?
    kill "$keyring" 2>/dev/null
    wait "$keyring" 2>/dev/null
    exit $status
  ' with-keyring "$@"
