#!/bin/bash
# Runs the credential test executable against a real Secret Service, then
# once more without any session bus, to see the store reported unavailable.
# usage: run.sh TEST_EXECUTABLE [gtest arguments]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
test_bin=$(realpath "$1")
shift

status=0
bash "$here/with-keyring.sh" "$test_bin" --gtest_filter="-SecretServiceMissing.*" "$@" || status=1

bare=$(mktemp -d)
trap 'rm -rf "$bare"' EXIT
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY HOME="$bare" XDG_RUNTIME_DIR="$bare" \
  "$test_bin" --gtest_filter='SecretServiceMissing.*' "$@" || status=1
exit $status
