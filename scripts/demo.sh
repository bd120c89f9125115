#!/usr/bin/env bash
# The main job on the embedded default: a simulated instrument on a pseudo-terminal, and Kordex's
# command-line companion reading its stack and running PlugAndPlay against it; then, when Wine and
# the mingw-w64 cross compiler are there, kordex.exe itself under Wine with the instrument behind COM45
# (its number from tests/win/ComPorts.cmake; on the user's display; without one, under Xvfb with
# screenshots).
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
"$root/build/native/sim/kordex-sim" --instrument "$instrument" --heartbeat-ms 20 --heartbeat-kinds light \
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

# --- kordex.exe under Wine ---------------------------------------------------------------------------
if ! command -v wine >/dev/null 2>&1 || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  echo
  echo "== no Wine or mingw-w64 here: kordex.exe left out"
  exit 0
fi
kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
sim_pid=""
win=$root/build/windows
echo
echo "== building kordex.exe (mingw-w64) into $win"
cmake -S "$root" -B "$win" -G Ninja --toolchain "$root/cmake/mingw-w64.cmake" -DKORDEX_NATIVE_DIR="$root/build/native" >/dev/null
cmake --build "$win" -j "$(nproc 2>/dev/null || echo 2)" --target kordex kordex_tests_app
bash scripts/wine-run.sh "$win/wine" --prepare
instrument_path=$(cd "$(dirname "$instrument")" && pwd)/$(basename "$instrument")
com=$(bash "$root/tests/win/com-port.sh" DEMO)
beat="--heartbeat-ms 40 --heartbeat-kinds light"
if [ -n "${DISPLAY:-}" ]; then
  echo "== kordex.exe on your display: pick COM$com and press the connect button; close the window to end"
  bash tests/win/with-sims.sh "$win/wine" "$root/build/native/sim/kordex-sim" \
    --sim $com "--instrument $instrument_path $beat" \
    -- bash scripts/wine-run.sh "$win/wine" "$win/ui/kordex.exe"
else
  shots=$win/demo
  mkdir -p "$shots"
  echo "== no display: kordex.exe under Xvfb with the instrument behind COM$com; screenshots into $shots"
  cat >"$work/shoot.sh" <<SHOOT
#!/usr/bin/env bash
bash "$root/scripts/wine-run.sh" "$win/wine" "$win/ui/kordex.exe" &
pid=\$!
sleep 10
xwd -root -silent | convert xwd:- -trim +repage "$shots/kordex-start.png" # the window, without the empty screen
kill \$pid 2>/dev/null || true
wait \$pid 2>/dev/null || true
SHOOT
  # A Wine session still up from an earlier program keeps the display it started on: end it, so that
  # the window comes up on this Xvfb screen, whole.
  WINEPREFIX="$win/wine/prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$win/wine/prefix" wineserver -w 2>/dev/null || true
  xvfb-run -a -s "-screen 0 1920x1200x24" bash tests/win/with-sims.sh "$win/wine" "$root/build/native/sim/kordex-sim" \
    --sim $com "--instrument $instrument_path $beat" -- bash "$work/shoot.sh"
  echo "   $shots/kordex-start.png: the main window as it starts"
  echo "== the real main window driven like a user: connect, read, PlugAndPlay, Write, Disconnect"
  bash tests/gui/run-gui.sh "$root/scripts/wine-run.sh" "$win/wine" "$root/build/native/sim/kordex-sim" \
    "$win/tests/gui/kordex_tests_app.exe" "$root/sim/instruments" "$shots" \
    -- --gtest_filter=Link.ConnectReadPlugAndPlayWriteDisconnect
  echo "   $shots/main-window.png: the table after PlugAndPlay"
fi
