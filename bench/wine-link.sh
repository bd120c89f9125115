#!/usr/bin/env bash
# The end-to-end measurements under Wine: kordex-bench-link.exe (the Win32 serial port, the frame
# reader, the engine and the link worker, built by mingw-w64) against the native kordex-sim behind
# COM names. The simulator lives on the Linux side of the line, so the Windows program cannot start
# it: this script starts one kordex-sim per instrument of the program's --plan, in that order, on
# COM ports from KORDEX_COM_BENCH of tests/win/ComPorts.cmake on, then runs the program with that
# --port-base.
#
# The pseudo-terminals report modem lines (tests/win/ModemLines.cpp, preloaded into Wine), so event
# waits end as they do on a Windows serial port: when bytes come or the wait runs out.
#
#   wine-link.sh WINDOWS_BUILD_DIR NATIVE_BUILD_DIR RESULTS_DIR [kordex-bench-link options]
# Writes RESULTS_DIR/link-wine.tsv and link-wine.txt. WINDOWS_BUILD_DIR has kordex-bench-link.exe
# (-DKORDEX_BUILD_BENCH=ON), NATIVE_BUILD_DIR kordex-sim and the preload library.
set -euo pipefail
win=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
results=$(cd "$3" && pwd)
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)
wine_dir="$win/wine"
# The window tests use some of these too: run the benchmarks when no Windows tests run (they
# would disturb the figures anyway).
base=$(bash "$root/tests/win/com-port.sh" BENCH)

sims=()
n=$base
while read -r name options; do
  [ -n "$name" ] || continue
  # The instrument file is named without its folder; nothing else in the line is a path.
  options=${options/--instrument /--instrument $root/sim/instruments/}
  sims+=(--sim "$n" "$options")
  echo "wine-link: COM$n is $name: kordex-sim $options"
  n=$((n + 1))
done < <(bash "$root/scripts/wine-run.sh" "$wine_dir" "$win/bench/kordex-bench-link.exe" --plan "$@" | tr -d '\r')
if [ ${#sims[@]} -eq 0 ]; then
  echo "wine-link: $win/bench/kordex-bench-link.exe --plan named no instruments" >&2
  exit 1
fi
bash "$root/tests/win/with-sims.sh" "$wine_dir" "$native/sim/kordex-sim" "${sims[@]}" \
  --preload "$native/tests/win/kordex-modem-lines.so" -- \
  bash "$root/scripts/wine-run.sh" "$wine_dir" "$win/bench/kordex-bench-link.exe" --port-base=$base \
  "--summary=Z:$results/link-wine.tsv" "$@" | tr -d '\r' | tee "$results/link-wine.txt"
