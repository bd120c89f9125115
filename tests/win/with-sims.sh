#!/usr/bin/env bash
# Runs a command with simulated instruments on COM ports of the Wine prefix: the driver of the
# Windows tests that need a serial port.
#
#   with-sims.sh WINE_DIR KORDEX_SIM [--sim N 'SIM OPTIONS']... [--file N]... [--preload LIB]
#                -- COMMAND [ARGS...]
#
# For each --sim, starts the native kordex-sim with the given options and --link WINE_DIR/ports/comN:
# the prefix that scripts/wine-run.sh makes maps COMn to that path, so the Windows program opens the
# simulator's pseudo-terminal as COMn. The pseudo-terminal's path is in KORDEX_SIM_PTY_<N> for the
# command. --file N points COMn at a plain file instead. --preload runs the command with LIB in
# LD_PRELOAD (tests/win/ModemLines.cpp). The simulators are stopped when the command ends; its exit
# status is the script's.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: with-sims.sh WINE_DIR KORDEX_SIM [--sim N 'OPTIONS']... [--file N]... [--preload LIB] -- COMMAND [ARGS...]" >&2
  exit 2
fi
wine_dir=$1
sim=$2
shift 2
mkdir -p "$wine_dir/ports"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

while [ $# -gt 0 ] && [ "$1" = "--sim" ]; do
  n=$2
  read -r -a options <<<"$3"
  shift 3
  "$sim" "${options[@]}" --link "$wine_dir/ports/com$n" >"$tmp/sim$n.out" 2>"$tmp/sim$n.err" &
  pids+=($!)
  # The first line of its output is the pseudo-terminal, once it runs.
  pty=""
  for _ in $(seq 100); do
    if [ -s "$tmp/sim$n.out" ]; then
      read -r pty <"$tmp/sim$n.out" || true
      [ -n "$pty" ] && break
    fi
    if ! kill -0 "${pids[-1]}" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  if [ -z "$pty" ]; then
    echo "with-sims: kordex-sim for COM$n did not start:" >&2
    cat "$tmp/sim$n.err" >&2
    exit 1
  fi
  export "KORDEX_SIM_PTY_$n=$pty"
done

preload=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case $1 in
    --file)
      : >"$tmp/file$2"
      ln -sfn "$tmp/file$2" "$wine_dir/ports/com$2"
      shift 2
      ;;
    --preload)
      preload=$2
      shift 2
      ;;
    *)
      echo "with-sims: unknown option $1 (--sim options come first)" >&2
      exit 2
      ;;
  esac
done

if [ $# -gt 0 ] && [ "$1" = "--" ]; then
  shift
fi
if [ $# -eq 0 ]; then
  echo "with-sims: no command" >&2
  exit 2
fi
if [ -n "$preload" ]; then
  LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
else
  "$@"
fi
