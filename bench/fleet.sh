#!/usr/bin/env bash
# kordex-cli inventory over a simulated fleet beside one instrument's read, in one run: one
# kordex-sim process serves N copies of pnp-replan.json (a frame every 20 ms, the light rotation,
# no pacing), each on its own pty; for N in 1, 8, 32 and 128 the inventory reads them all with
# --jobs N (and 128 also with the default, 32), and `kordex-cli read` reads the fleet's first
# instrument in the same run. Prints the median of RUNS runs each (default 5): wall time, the ratio
# to the one read, CPU time (user + system) and peak RSS of kordex-cli (GNU time).
#   bash bench/fleet.sh [build dir, default build/native] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/native}")
runs=${2:-5}
sim=$build/sim/kordex-sim
cli=$build/cli/kordex-cli
work=$(mktemp -d)
simpid=
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a fleet of N and writes its ports file ($work/ports.txt).
start_fleet() {
  local n=$1
  rm -f "$work/list"
  "$sim" --instrument sim/instruments/pnp-replan.json --count "$n" --heartbeat-ms 20 --heartbeat-kinds light \
    --list "$work/list" >/dev/null 2>&1 &
  simpid=$!
  for _ in $(seq 500); do [ -s "$work/list" ] && break; sleep 0.02; done
  awk -F'\t' '!/^#/ {print $1 "  прибор " NR - 1}' "$work/list" >"$work/ports.txt"
}
stop_fleet() {
  kill "$simpid"; wait "$simpid" 2>/dev/null || true
  simpid=
}

# One timed run of kordex-cli with the arguments; prints "wall user+sys rss_kb", or "fail".
timed() {
  local rc=0
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$cli" "$@" >/dev/null 2>&1 || rc=$?
  [ $rc -eq 0 ] || { echo fail; return; }
  awk '{printf "%.3f %.3f %d\n", $1, $2 + $3, $4}' "$work/time"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR + 1) / 2)] : "-")}'; }

printf '%-26s %9s %9s %7s %9s %9s %s\n' "inventory" "wall s" "read s" ratio "CPU s" "RSS MiB" "failed runs"
for fleet_jobs in 1:1 8:8 32:32 128:128 128:32; do
  n=${fleet_jobs%%:*} jobs=${fleet_jobs##*:}
  start_fleet "$n"
  first=$(head -1 "$work/ports.txt" | cut -d' ' -f1)
  walls=() reads=() cpus=() rsss=() failed=0
  for _ in $(seq "$runs"); do
    # Side by side: one instrument's read, then the whole fleet, on the same fleet and load.
    r=$(timed read --port "$first")
    [ "$r" = fail ] || reads+=("${r%% *}")
    t=$(timed inventory --ports-file "$work/ports.txt" --jobs "$jobs")
    if [ "$t" = fail ]; then failed=$((failed + 1)); continue; fi
    read -r wall cpu rss <<<"$t"
    walls+=("$wall") cpus+=("$cpu") rsss+=("$rss")
  done
  stop_fleet
  w=$(printf '%s\n' "${walls[@]}" | median)
  r=$(printf '%s\n' "${reads[@]}" | median)
  c=$(printf '%s\n' "${cpus[@]}" | median)
  m=$(printf '%s\n' "${rsss[@]}" | median)
  ratio=$(awk -v w="$w" -v r="$r" 'BEGIN {printf (r > 0 && w != "-") ? "%.2f" : "-", w / r}')
  mib=$(awk -v m="$m" 'BEGIN {printf (m != "-") ? "%.1f" : "-", m / 1024}')
  printf '%-26s %9s %9s %7s %9s %9s %s\n' "$n instruments, --jobs $jobs" "$w" "$r" "$ratio" "$c" "$mib" \
    "$failed of $runs"
done
