#!/usr/bin/env bash
# The main job on the embedded default: a simulated instrument on a pseudo-terminal, and Kordex's
# command-line companion reading its stack and running PlugAndPlay against it.
#   bash scripts/demo.sh [INSTRUMENT.json]    (default: sim/instruments/pnp-replan.json)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
instrument=${1:-sim/instruments/pnp-replan.json}

bash scripts/setup.sh
echo "== building kordex-sim and kordex-cli"
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/native" -j "$(nproc 2>/dev/null || echo 2)" --target kordex-sim kordex-cli

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting the simulated instrument: $instrument"
"$root/build/native/sim/kordex-sim" --instrument "$instrument" --heartbeat-ms 20 --heartbeat-kinds 2,2,2,0,2,2,2,1,2,2,2,3,2,2,2,4 \
  --dump "$work/dump.json" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 50); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
port=$(head -n 1 "$work/sim.out")
if [ -z "$port" ]; then
  echo "the simulator did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
fi
echo "   instrument on $port"

echo
echo "== kordex-cli read --port $port"
"$root/build/native/cli/kordex-cli" read --port "$port"
echo
echo "== kordex-cli pnp --port $port"
"$root/build/native/cli/kordex-cli" pnp --port "$port"
