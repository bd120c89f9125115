#!/usr/bin/env bash
# Runs the GUI tests of the program (kordex_tests_app) under Xvfb with three simulated instruments
# behind COM51 (answers; PlugAndPlay has work to do), COM52 (silent) and COM53 (falls silent in the middle of reading the stack), then
# checks the answering instrument's final state against the stack that PlugAndPlay planned and
# Write wrote. With SHOTS_DIR, the windows' screenshots are saved there as PNG files.
#
#   run-gui.sh WINE_RUN WINE_DIR KORDEX_SIM TEST.exe INSTRUMENTS_DIR [SHOTS_DIR] [-- GTEST ARGS...]
set -euo pipefail
wine_run=$1 wine_dir=$2 sim=$3 test_exe=$4 instruments=$5
shift 5
shots=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  shots=$(mkdir -p "$1" && cd "$1" && pwd)
  shift
fi
[ "${1:-}" = "--" ] && shift
here=$(cd "$(dirname "$0")" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A cadence the link thread keeps up with under Wine: mostly register frames, every kind now and then.
beat="--heartbeat-ms 40 --heartbeat-kinds light"
shot_args=()
if [ -n "$shots" ]; then
  mkdir -p "$tmp/shots"
  shot_args=(--shots "Z:$tmp/shots")
  # Without a window manager under Xvfb, Wine draws the windows' captions and frames itself.
  "$wine_run" "$wine_dir" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
fi

status=0
xvfb-run -a -s "-screen 0 1280x1024x24" \
  bash "$here/../win/with-sims.sh" "$wine_dir" "$sim" \
    --sim 51 "--instrument $instruments/pnp-replan.json $beat --dump $tmp/dump.json" \
    --sim 52 "--instrument $instruments/three-modules.json --silent" \
    --sim 53 "--instrument $instruments/three-modules.json $beat --silence-after-requests 22" \
    -- "$wine_run" "$wine_dir" "$test_exe" --live COM51 --silent COM52 --fading COM53 \
       --plan "Z:$tmp/plan.txt" "${shot_args[@]}" "$@" || status=$?

# After Write the simulator holds the planned addresses and the planned stack table.
if [ -s "$tmp/plan.txt" ]; then
  if python3 - "$tmp/plan.txt" "$tmp/dump.json" <<'PY'
import json, sys
plan = [tuple(int(x, 16) for x in line.split()) for line in open(sys.argv[1]) if line.strip()]
dump = json.load(open(sys.argv[2]))
num = lambda v: int(v, 0) if isinstance(v, str) else int(v)
where = {num(m["serial"]): num(m["address"]) for m in dump["modules"]}
stack = [num(s) for s in dump["stack"]]
ok = True
for serial, address in plan:
    if where.get(serial) != address:
        print(f"run-gui: module {serial:06x} is at {where.get(serial)}, planned {address:02x}"); ok = False
if stack[:len(plan)] != [a for _, a in plan] or any(stack[len(plan):]):
    print(f"run-gui: stack table {[hex(s) for s in stack]} is not the planned {[hex(a) for _, a in plan]}"); ok = False
print("run-gui: the simulator holds the planned stack" if ok else "run-gui: Write did not reach the simulator")
sys.exit(0 if ok else 1)
PY
  then :; else status=1; fi
fi

if [ -n "$shots" ]; then
  for f in "$tmp"/shots/*.bmp; do
    [ -e "$f" ] || continue
    convert "$f" "$shots/$(basename "${f%.bmp}").png"
  done
fi
exit $status
