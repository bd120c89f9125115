#!/usr/bin/env bash
# Prints the first COM number of one user of tests/win/ComPorts.cmake (the one table of them):
#   com-port.sh WINDOWS     ->  51
set -euo pipefail
table="$(cd "$(dirname "$0")" && pwd)/ComPorts.cmake"
n=$(sed -n "s/^set(KORDEX_COM_$1 \([0-9][0-9]*\)).*/\1/p" "$table")
if [ -z "$n" ]; then
  echo "com-port.sh: no KORDEX_COM_$1 in $table" >&2
  exit 1
fi
echo "$n"
