#!/bin/sh
# module-exports.sh LIST OBJECT...: the dynamic list that makes the program
# name, for one of its modules, every symbol that the module's objects leave
# undefined. Those the program does not define (the C and C++ libraries')
# have no effect on it.
set -e
out=$1
shift
{
  echo '{'
  nm --undefined-only --format=just-symbols "$@" | sort -u | sed 's/.*/  "&";/'
  echo '};'
} > "$out.new"
mv "$out.new" "$out"
