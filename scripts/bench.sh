#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench) and runs them natively, then prints one table:
# measured, limit, ratio, target, met?
#   1. kordex-bench-micro: the frame reader (bytes per second, allocations per frame), the engine's
#      Step in each sequence, the row texts of a 16-entry table;
#   2. kordex-bench-link: the link end to end through the real serial-port code against the
#      simulated instrument on a pseudo-terminal (request period, paced read / PlugAndPlay / write
#      against the wire time), the link thread's CPU, kordex-cli's peak memory, and the time from a
#      frame's last byte to the listener;
#   3. under Wine (when it and mingw-w64 are here), the end-to-end ones once more through the Win32
#      serial port: bench/wine-link.sh.
#
#   bash scripts/bench.sh                 everything (about three minutes)
#   bash scripts/bench.sh --quick         shorter runs, for a look
#   bash scripts/bench.sh -- ARGS...      ARGS go to kordex-bench-link, e.g. -- --heartbeat-ms=40
#                                         or -- --only=period,idle
#
# Not part of scripts/test.sh: these are measurements, and a loaded machine moves them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
link_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --) shift; link_args+=("$@"); break ;;
    *) echo "usage: bench.sh [--quick] [-- kordex-bench-link options]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
build="$root/build/bench"
echo "== configure build/bench (Release)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORDEX_BUILD_BENCH=ON \
  -DKORDEX_BUILD_TESTS=OFF >/dev/null
echo "== build"
cmake --build "$build" -j "$jobs" --target kordex-bench-micro kordex-bench-link kordex-cli

results="$build/results"
mkdir -p "$results"
rm -f "$results"/*.tsv

if [ $quick -eq 1 ]; then
  micro_args=(--benchmark_min_time=0.1)
  link_args=(--quick "${link_args[@]}")
else
  # Repeated runs; the table takes the median of each.
  micro_args=(--benchmark_min_time=0.5 --benchmark_repetitions=5 --benchmark_display_aggregates_only=true)
fi

echo "== micro-benchmarks"
"$build/bench/kordex-bench-micro" --summary="$results/micro.tsv" "${micro_args[@]}" | tee "$results/micro.txt"

echo "== the link end to end, natively"
"$build/bench/kordex-bench-link" --summary="$results/link.tsv" "${link_args[@]}" | tee "$results/link.txt"

# Under Wine, when it and mingw-w64 are here: the end-to-end measurements once more through the
# Win32 port (bench/wine-link.sh: kordex-bench-link.exe of build/windows against kordex-sim
# instances of build/native behind COM names).
# The same options as the native run (rss and latency are native only); prototypes are of the
# POSIX port and have no Wine run.
if [[ " ${link_args[*]} " == *" --prototype="* ]]; then
  echo "== a prototype of the POSIX port: no Wine run"
elif command -v wine >/dev/null 2>&1 && command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  echo "== the link end to end under Wine"
  native="$root/build/native"
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$native" -j "$jobs" --target kordex-sim kordex_modem_lines >/dev/null
  win="$root/build/windows"
  cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo --toolchain "$root/cmake/mingw-w64.cmake" \
    -DKORDEX_NATIVE_DIR="$native" -DKORDEX_BUILD_BENCH=ON >/dev/null
  cmake --build "$win" -j "$jobs" --target kordex-bench-link >/dev/null
  bash bench/wine-link.sh "$win" "$native" "$results" "${link_args[@]}"
else
  echo "== no Wine or mingw-w64 here: the Wine rows are left out"
fi

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //' || true)
echo
echo "== results on: ${cpu:-unknown CPU}, $(nproc 2>/dev/null || echo '?') CPUs, Linux $(uname -r)," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo '?')"
row() { printf '%-72s %-52s %-10s %-7s %-21s %s\n' "$@"; }
row "measurement" "measured" "limit" "ratio" "target" "met?"
row "-----------" "--------" "-----" "-----" "------" "----"
missed=0
for f in "$results"/micro.tsv "$results"/link.tsv "$results"/link-wine.tsv; do
  [ -f "$f" ] || continue
  # The Windows program writes its rows with CR LF.
  while IFS=$'\t' read -r name measured limit ratio target met; do
    met=${met%$'\r'}
    row "$name" "$measured" "$limit" "$ratio" "$target" "$met"
    [ "$met" = "NO" ] && missed=$((missed + 1))
  done <"$f"
done
echo
if [ $missed -eq 0 ]; then
  echo "== every target met"
else
  echo "== targets missed: $missed"
fi
