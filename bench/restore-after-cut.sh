#!/usr/bin/env bash
# A restore after a PlugAndPlay write cut short, timed beside one `pnp --write` on the same
# instrument, in one run: kordex-cli against kordex-sim (pnp-replan.json, frames every 20 ms).
#   clean:   `pnp --write` on a fresh instrument (a search and a write, with the default retries);
#   restore: on another fresh instrument, `pnp --write --retries 0` whose table write loses slot 1's
#            echo (the instrument leaves that one request unanswered), which leaves a table naming
#            an address no module has; then `restore` of the backup it saved (default retries),
#            which searches the bus for the file's modules and writes them back.
# Prints the median of RUNS runs each (default 5) and the ratio restore / clean; the goal is 1.5.
#   bash bench/restore-after-cut.sh [build dir, default build/native] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/native}")
runs=${2:-5}
sim=$build/sim/kordex-sim
cli=$build/cli/kordex-cli
instrument=$(realpath sim/instruments/pnp-replan.json)
work=$(mktemp -d)
simpid=
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null; rm -rf "$work"' EXIT

# Starts the simulator with extra options; its port in $port, its request log in $work/sim.jsonl.
start_sim() {
  rm -f "$work/port" "$work/sim.jsonl"
  "$sim" --instrument "$instrument" --log "$work/sim.jsonl" "$@" >"$work/port" 2>/dev/null &
  simpid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.02; done
  port=$(head -1 "$work/port")
}
stop_sim() { kill "$simpid"; wait "$simpid" 2>/dev/null || true; simpid=; }

# Runs kordex-cli in $work/run with the arguments: milliseconds in $ms, the exit code in $rc.
timed() {
  local start end
  start=$(date +%s%N)
  rc=0
  (cd "$work/run" && "$cli" "$@" --port "$port" >/dev/null 2>"$work/err") || rc=$?
  end=$(date +%s%N)
  ms=$(((end - start) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR + 1) / 2)] : "-")}'; }

# Where the write's table begins on this instrument: the requests answered up to slot 0's write.
mkdir -p "$work/run"
start_sim
(cd "$work/run" && "$cli" pnp --write --port "$port" >/dev/null 2>&1)
stop_sim
cut=$(grep '"dir":"in"' "$work/sim.jsonl" | grep -n '"address":124,' | grep '"register":176,' | grep '"write":true' |
  head -1 | cut -d: -f1)
[ -n "$cut" ] || { echo "no table write found in the probe run" >&2; exit 1; }

clean=() restore=()
for i in $(seq "$runs"); do
  rm -rf "$work/run" && mkdir -p "$work/run"
  start_sim
  timed pnp --write
  stop_sim
  [ "$rc" -eq 0 ] || { echo "run $i: pnp --write failed ($rc): $(cat "$work/err")" >&2; exit 1; }
  clean+=("$ms")

  rm -rf "$work/run" && mkdir -p "$work/run"
  start_sim --deaf-after-requests "$cut" --deaf-for 1
  timed pnp --write --retries 0 --backup before.json
  [ "$rc" -ne 0 ] || { echo "run $i: the write was not cut short" >&2; exit 1; }
  timed restore before.json --backup after.json
  stop_sim
  [ "$rc" -eq 0 ] || { echo "run $i: restore failed ($rc): $(cat "$work/err")" >&2; exit 1; }
  restore+=("$ms")
  echo "run $i: pnp --write ${clean[-1]} ms, restore after the cut ${restore[-1]} ms" >&2
done
c=$(printf '%s\n' "${clean[@]}" | median)
r=$(printf '%s\n' "${restore[@]}" | median)
printf '%-34s %10s\n' "pnp --write (median ms)" "$c" "restore after a write cut short" "$r"
awk -v r="$r" -v c="$c" 'BEGIN {printf "%-34s %10.2f   (goal: at most 1.50)\n", "ratio restore / pnp --write", r / c}'
