#!/bin/sh
# Runs every end-to-end test on a private X server, one test file at a time (each
# one starts programs on the display), and exits with the test runner's status.
set -eu

here=$(cd "$(dirname "$0")" && pwd)

set -- "$here"/*.test.mjs
if [ ! -e "$1" ]; then
    echo "no end-to-end tests in $here" >&2
    exit 1
fi

# The display is shared by every test; a wide screen leaves room for windows that
# place themselves relative to the work area. The per-test time-out is a backstop
# behind the harness's own time-outs.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    node --test --test-concurrency=1 --test-timeout=600000 --test-reporter=spec "$@"
