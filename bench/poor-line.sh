#!/usr/bin/env bash
# Read and PlugAndPlay timed on a clean and a poor line side by side, in one run: kordex-cli
# against kordex-sim (pnp-replan.json, frames every 20 ms), the poor line being drop 3 %, damaged
# checksum 3 %, garbage in front 2 %, stray sync bytes 3 %, per reply, seeded. Prints the median of
# SEEDS runs each (default 10) and the ratio noisy / clean.
#   bash bench/poor-line.sh [build dir, default build/native] [SEEDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/native}")
seeds=${2:-10}
sim=$build/sim/kordex-sim
cli=$build/cli/kordex-cli
noisy=(--drop 0.03 --bad-checksum 0.03 --garbage 0.02 --stray 0.03)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One timed run: line (clean|noisy), seed, command... ; prints milliseconds, or "fail".
run() {
  local line=$1 seed=$2; shift 2
  local faults=()
  [ "$line" = noisy ] && faults=("${noisy[@]}")
  "$sim" --instrument sim/instruments/pnp-replan.json "${faults[@]}" --seed "$seed" >"$work/port" 2>/dev/null &
  local pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.02; done
  local port; port=$(head -1 "$work/port")
  local start; start=$(date +%s%N)
  local rc=0
  (cd "$work" && "$cli" "$@" --port "$port" >/dev/null 2>&1) || rc=$?
  local end; end=$(date +%s%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -f "$work/port"
  [ $rc -eq 0 ] && echo $(((end - start) / 1000000)) || echo fail
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR + 1) / 2)] : "-")}'; }

printf '%-8s %10s %10s %7s %s\n' command "clean ms" "noisy ms" ratio "noisy runs that failed"
for cmd in read pnp; do
  clean=() noisyt=() failed=0
  for seed in $(seq "$seeds"); do
    clean+=("$(run clean "$seed" "$cmd")")
    t=$(run noisy "$seed" "$cmd")
    [ "$t" = fail ] && failed=$((failed + 1)) || noisyt+=("$t")
  done
  c=$(printf '%s\n' "${clean[@]}" | { grep -v fail || true; } | median)
  n=$(printf '%s\n' "${noisyt[@]}" | median)
  ratio=$(awk -v n="$n" -v c="$c" 'BEGIN {printf (c > 0 && n != "-") ? "%.2f" : "-", n / c}')
  printf '%-8s %10s %10s %7s %s\n' "$cmd" "$c" "$n" "$ratio" "$failed of $seeds"
done
