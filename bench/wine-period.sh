#!/usr/bin/env bash
# The request period under Wine: kordex-cli.exe (the Win32 serial port, the frame reader, the engine
# and the link worker, built by mingw-w64) reads a 16-module stack from kordex-sim behind a COM name.
# The instrument answers at once and sends nothing else (one unasked frame when the port opens starts
# the conversation), so consecutive requests are one worker pass apart: the limit is the mandated
# 10 ms pause, the target 1.25 x under Wine. The times are the simulator's own (its request log).
#
#   wine-period.sh WINDOWS_BUILD_DIR NATIVE_SIM RESULTS_DIR
# Writes RESULTS_DIR/link-wine.tsv (name, measured, limit, ratio, target, met).
set -euo pipefail
win=$1 sim=$2 results=$3
root=$(cd "$(dirname "$0")/.." && pwd)
wine_dir="$win/wine"
com=59 # a port of the build tree's mapped range that no test uses

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/scripts/wine-run.sh" "$wine_dir" --prepare
runs=${KORDEX_WINE_PERIOD_RUNS:-3}
for run in $(seq 1 "$runs"); do
  "$sim" --instrument "$root/sim/instruments/full-stack.json" --heartbeat-ms 60000 --heartbeat-kinds 2 \
    --link "$wine_dir/ports/com$com" --log "$work/log-$run.jsonl" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 1 50); do
    [ -s "$work/sim.out" ] && break
    sleep 0.1
  done
  bash "$root/scripts/wine-run.sh" "$wine_dir" "$win/cli/kordex-cli.exe" read --port "COM$com" >/dev/null
  kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  : >"$work/sim.out"
done

python3 - "$results/link-wine.tsv" "$work"/log-*.jsonl <<'PY'
import json, statistics, sys
out, logs = sys.argv[1], sys.argv[2:]
periods = []
for path in logs:
    times = [e["t_ms"] for e in map(json.loads, open(path)) if e.get("dir") == "in"]
    periods += [b - a for a, b in zip(times, times[1:])]
if len(periods) < 10:
    sys.exit("wine-period: too few requests were logged (%d)" % len(periods))
mean, median = statistics.mean(periods), statistics.median(periods)
with open(out, "w") as f:
    for name, value in (("request period under Wine, mean", mean), ("request period under Wine, median", median)):
        ratio = value / 10.0
        f.write("%s\t%.2f ms (%d requests)\t10 ms\t%.3f\t<= 1.25\t%s\n"
                % (name, value, len(periods) + len(logs), ratio, "yes" if ratio <= 1.25 else "NO"))
print("wine-period: mean %.2f ms, median %.1f ms over %d periods" % (mean, median, len(periods)))
PY
