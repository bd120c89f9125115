#!/usr/bin/env bash
# kordex-cli.exe inventory under Wine: two instruments behind COM ports and a silent one (simulators
# that with-sims.sh started), and one behind tcp:// (a native kordex-sim on a loopback TCP port, as a
# device server). The ports file has Cyrillic labels; the inventory must read the three, name the
# silent one, exit with the partial code, and hold every module of the three in its JSON and CSV.
#
#   inventory-cli.sh WINE_RUN WINE_DIR KORDEX_SIM CLI_EXE COM_A COM_B COM_SILENT
set -euo pipefail
if [ $# -ne 7 ]; then
  echo "usage: inventory-cli.sh WINE_RUN WINE_DIR KORDEX_SIM CLI_EXE COM_A COM_B COM_SILENT" >&2
  exit 2
fi
wine_run=$1 wine_dir=$2 sim=$3 cli_exe=$4 a=$5 b=$6 silent=$7
root=$(cd "$(dirname "$0")/../.." && pwd)
instruments=$root/sim/instruments
tmp=$(mktemp -d)
simpid=""
cleanup() {
  if [ -n "$simpid" ]; then
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$sim" --instrument "$instruments/gas-classes.json" --count 1 --tcp --heartbeat-ms 40 --list "$tmp/list" \
  >/dev/null 2>"$tmp/sim.err" &
simpid=$!
for _ in $(seq 100); do [ -s "$tmp/list" ] && break; sleep 0.1; done
tcp=$(awk -F'\t' '!/^#/ {print $2; exit}' "$tmp/list" 2>/dev/null || true)
if [ -z "$tcp" ]; then
  echo "inventory-cli: the instrument behind TCP did not start:" >&2
  cat "$tmp/sim.err" >&2
  exit 1
fi
printf '# a fleet under Wine\nCOM%s  ГХ-1, лаборатория 2\n\n%s  ГХ-2, по сети\nCOM%s  ГХ-3\nCOM%s  ГХ-молчащий\n' \
  "$a" "$tcp" "$b" "$silent" >"$tmp/ports.txt"

# Relative names: the files are in the current folder, which Wine sees as it is.
rc=0
(cd "$tmp" && "$wine_run" "$wine_dir" "$cli_exe" inventory --ports-file ports.txt --csv out.csv --json \
  >inventory.json 2>inventory.err) || rc=$?
if [ $rc -ne 10 ]; then
  echo "inventory-cli: exit $rc, expected 10 (partial)" >&2
  cat "$tmp/inventory.err" >&2
  exit 1
fi
python3 - "$tmp" "$instruments" <<'PY'
import json, sys
tmp, instruments = sys.argv[1], sys.argv[2]
doc = json.load(open(f"{tmp}/inventory.json", encoding="utf-8"))
def serials(name):
    return [int(m["serial"], 0) if isinstance(m["serial"], str) else m["serial"]
            for m in json.load(open(f"{instruments}/{name}", encoding="utf-8"))["modules"]]
want = [("ГХ-1, лаборатория 2", "read", "three-modules.json"),
        ("ГХ-2, по сети", "read", "gas-classes.json"),
        ("ГХ-3", "read", "full-stack.json"),
        ("ГХ-молчащий", "failed", None)]
bad = []
got = [(i["label"], i["status"]) for i in doc["instruments"]]
if got != [(l, s) for l, s, _ in want]:
    bad.append(f"instruments: {got}; why: {[(i['label'], i.get('reason')) for i in doc['instruments'] if i['status'] != 'read']}")
rows = 0
for inst, (label, status, name) in zip(doc["instruments"], want):
    if name:
        have = sorted(m["serial"] for m in inst["modules"])
        if have != sorted(serials(name)):
            bad.append(f"{label}: modules {have}, expected those of {name}")
        rows += len(inst["modules"])
if "Устройство не отвечает" not in doc["instruments"][3].get("reason", ""):
    bad.append(f"silent one's reason: {doc['instruments'][3].get('reason')}")
csv = open(f"{tmp}/out.csv", encoding="utf-8").read().replace("\r\n", "\n").rstrip("\n").split("\n")
if len(csv) != 1 + rows:
    bad.append(f"CSV has {len(csv) - 1} modules, expected {rows}")
err = open(f"{tmp}/inventory.err", encoding="utf-8").read()
if "ГХ-молчащий (COM" not in err:
    bad.append(f"the failure is not named: {err}")
for b in bad:
    print("inventory-cli:", b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
echo "inventory-cli: kordex-cli.exe read 3 of 4 (COM, COM, tcp://), the silent one named, exit 10"
