#!/usr/bin/env bash
# Runs the GUI tests of the program (kordex_tests_app) under Xvfb with simulated instruments behind
# seven COM ports from KORDEX_COM_WINDOWS of tests/win/ComPorts.cmake (51 to 57 below): COM51
# (answers; PlugAndPlay has work to do), COM52 (silent), COM53 (falls silent in the middle of
# reading the stack), COM54 (answers slowly; one address is edited and written without PlugAndPlay),
# COM55 and COM56 (an old stack table that names a module no longer there: the Write is refused on
# COM55 and agreed to on COM56), COM57 (answers; a write that does not hold) and, from
# KORDEX_COM_WINDOWS_MORE, COM59 (answers; a Write undone from its backup) and COM60 (the instrument
# of COM51 on a poor line: replies dropped and damaged, garbage and stray bytes, seeded by
# KORDEX_POOR_LINE_SEED, default 7) and, from KORDEX_COM_WINDOWS_UNCONFIRMED, COM50 (the instrument of
# COM51 whose first module to move does not confirm its new address), and from KORDEX_COM_WINDOWS_GONE
# COM41 (its line goes away in the middle of a read, as an adapter pulled out, and comes back two
# seconds later), COM42 (its line goes away in the middle of a Write) and COM43 (answers; the window
# test makes it appear as COM143, a name that no mapping of the prefix gives), from
# KORDEX_COM_WINDOWS_GONE_RESTORE COM19 (its line goes away in the middle of a restore's write)
# and, from KORDEX_COM_WINDOWS_RECORDS, COM44 (three-modules.json for the service records' cases, whose
# records go to a folder of the run; kordex-cli.exe of the same build lists them afterwards, with the
# reason and the engineer the window's Write recorded), and from KORDEX_COM_WINDOWS_KILL COM30
# (three-modules.json, holding its second address write unanswered until the host lets go of the
# line: kordex.exe is ended there in the middle of a Write, and its simulator's log says when). Then it checks the final state of COM51 (and of COM60) against
# the stack that PlugAndPlay planned and Write wrote, that of COM54 against the edited list, with
# every identity write in its log, that COM55 saw no stack-table write at all, and that COM56 holds
# the written table; and, behind ser2net on a loopback TCP port (--net), the instrument of COM51
# after the window's PlugAndPlay and Write over the network port. A case that did not leave what it checks
# fails the run, unless GTEST ARGS choose the cases (--gtest_filter).
# With SHOTS_DIR, the windows' screenshots are saved there as PNG files.
# KORDEX_GUI_PART=1 or 2 runs one of two halves of the cases (PART1 below: the longest ones, about
# half of the time), so that CI runs both halves side by side, each with a Wine directory of its
# own (its own prefix, COM links and display): the cases wait on their instruments in real time and
# leave the CPU mostly idle. Each half checks what its own cases leave.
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
base=$(bash "$here/../win/com-port.sh" WINDOWS)
live=$base silent=$((base + 1)) fading=$((base + 2)) edit=$((base + 3))
stale=$((base + 4)) stale_yes=$((base + 5)) vanish=$((base + 6))
restore=$(bash "$here/../win/com-port.sh" WINDOWS_MORE)
noisy=$((restore + 1))
unconfirmed=$(bash "$here/../win/com-port.sh" WINDOWS_UNCONFIRMED)
gone=$(bash "$here/../win/com-port.sh" WINDOWS_GONE)
gone_write=$((gone + 1)) appearing=$((gone + 2))
gone_restore=$(bash "$here/../win/com-port.sh" WINDOWS_GONE_RESTORE)
records=$(bash "$here/../win/com-port.sh" WINDOWS_RECORDS)
kill_port=$(bash "$here/../win/com-port.sh" WINDOWS_KILL)
cli_exe=$(cd "$(dirname "$test_exe")/../.." && pwd)/cli/kordex-cli.exe
# With a filter some cases do not run: what they would leave is then not looked for.
filtered=0
for arg in "$@"; do
  case "$arg" in --gtest_filter=*) filtered=1 ;; esac
done
part1=Link.PlanThatDropsAnOldTableModuleAsksFirst:Link.WriteUndoneFromTheBackup:Link.ConnectReadPlugAndPlayWriteDisconnect
part1=$part1:Link.InstrumentFallsSilent:Link.PlugAndPlayAndWriteOnAPoorLine
part=${KORDEX_GUI_PART:-}
case "$part" in
  "") ;;
  1 | 2)
    [ $filtered -eq 0 ] || { echo "run-gui: KORDEX_GUI_PART and a filter of cases do not go together" >&2; exit 2; }
    if [ "$part" = 1 ]; then set -- "$@" "--gtest_filter=$part1"; else set -- "$@" "--gtest_filter=-$part1"; fi
    ;;
  *) echo "run-gui: KORDEX_GUI_PART is 1 or 2, not '$part'" >&2; exit 2 ;;
esac
ran() { # CASE: whether this run runs that case (under a filter of the caller's: not known, so no)
  [ $filtered -eq 0 ] || return 1
  case "$part" in
    "") return 0 ;;
    1) [[ ":$part1:" == *":$1:"* ]] ;;
    2) [[ ":$part1:" != *":$1:"* ]] ;;
  esac
}

tmp=$(mktemp -d)
net_pids=()
stop_net() { # the device server and its simulator, which writes its dump as it ends
  for pid in "${net_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${net_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  net_pids=()
}
cleanup() {
  stop_net
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/records"
# A cadence the link thread keeps up with under Wine: mostly register frames, every kind now and then.
beat="--heartbeat-ms 40 --heartbeat-kinds light"
# Replies 150 ms after their requests, for the test that watches the status line step by step:
# every step then lasts longer than the status line's tenth of a second, however fast the link runs.
# Frames of its own every 100 ms, so that the engine's ten-frame wait for a reply still spans a
# second: a late reply is never taken for a missing one.
slow="--heartbeat-ms 100 --heartbeat-kinds light --reply-delay-ms 150"
# A poor line, as bench/poor-line.sh has it: 3 % of the replies dropped, 3 % with a wrong checksum,
# 2 % followed by garbage, 3 % with stray bytes; a seed replays the same faults.
poor="--drop 0.03 --bad-checksum 0.03 --garbage 0.02 --stray 0.03 --seed ${KORDEX_POOR_LINE_SEED:-7}"
shot_args=()
if [ -n "$shots" ]; then
  mkdir -p "$tmp/shots"
  shot_args=(--shots "Z:$tmp/shots")
fi
# No window manager runs on the virtual display: Wine keeps the top-level windows to itself and
# draws their captions and frames (as the screenshots show them). Otherwise each box or dialog that
# appears or goes waits up to 2 s for a window manager's answer, which the window's thread spends
# unanswering (bench/README.md, the window's answers).
"$wine_run" "$wine_dir" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
# The windows belong to the Xvfb display below: a Wine session still up from an earlier program (or
# from the registry change above, made without a display) would keep its own display, and with it
# that display's size, which cuts the windows' screenshots off; end it first.
# The prefix first (made on first use, which would remove the link to COM1xx made below).
"$wine_run" "$wine_dir" --prepare
prefix=$(cd "$wine_dir" && pwd)/prefix # wineserver takes an absolute path only
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
# COM1xx: the port behind COM$appearing under a name that no mapping of the prefix gives, so that
# Wine lists it nowhere (it reads its mappings once, at start); the program opens it through this
# link of the prefix's, which Wine leaves alone. The window test makes it present in the registry.
ports_dir=$(cd "$wine_dir" && pwd)/ports
mkdir -p "$prefix/dosdevices"
ln -sfn "$ports_dir/com$appearing" "$prefix/dosdevices/com$((appearing + 100))"
trap 'cleanup; rm -f "$prefix/dosdevices/com$((appearing + 100))"' EXIT

# The instrument behind a serial device server (--net): ser2net, with a configuration of its own,
# bridges a free loopback TCP port to the simulator's pseudo-terminal in raw mode, as the tool's
# test through a device server has it (tests/e2e/Ser2net.h). Without ser2net the case has no
# server, and the check of its Write below fails.
net_args=()
ser2net=$(command -v ser2net || ls /usr/sbin/ser2net 2>/dev/null || true)
if [ -z "$ser2net" ]; then
  echo "run-gui: ser2net is not installed (scripts/setup.sh installs it): no device server for the window"
else
  "$sim" --instrument "$instruments/pnp-replan.json" $beat --dump "$tmp/net-dump.json" >"$tmp/net-sim.out" 2>"$tmp/net-sim.err" &
  net_pids+=($!)
  net_pty=""
  for _ in $(seq 100); do
    [ -s "$tmp/net-sim.out" ] && read -r net_pty <"$tmp/net-sim.out" && [ -n "$net_pty" ] && break
    sleep 0.1
  done
  net_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'connection: &kordex\n  accepter: tcp,127.0.0.1,%s\n  connector: serialdev,%s,19200n81,local\n  options:\n    kickolduser: true\n' \
    "$net_port" "$net_pty" >"$tmp/ser2net.yaml"
  # -n: in the foreground (ended with the run); -u: no UUCP lock files for the pseudo-terminal.
  "$ser2net" -n -u -c "$tmp/ser2net.yaml" >"$tmp/ser2net.log" 2>&1 &
  net_pids+=($!)
  # Listening once the kernel's table has it (a probing connect would open the device in ser2net).
  want=$(printf '0100007F:%04X' "$net_port")
  for _ in $(seq 100); do
    awk -v want="$want" '$2 == want && $4 == "0A" {found = 1} END {exit !found}' /proc/net/tcp && break
    sleep 0.1
  done
  if [ -n "$net_pty" ] && awk -v want="$want" '$2 == want && $4 == "0A" {found = 1} END {exit !found}' /proc/net/tcp; then
    net_args=(--net "tcp://127.0.0.1:$net_port" --net-plan "Z:$tmp/net-plan.txt")
  else
    echo "run-gui: no device server for the window:" >&2
    cat "$tmp/net-sim.err" "$tmp/ser2net.log" >&2
  fi
fi

status=0
# Each half looks for a free display from a number of its own: two xvfb-run started at once from the
# same number could both take it.
xvfb-run -a -n $((99 + 100 * ${part:-0})) -s "-screen 0 1920x1200x24" \
  bash "$here/../win/with-sims.sh" "$wine_dir" "$sim" \
    --sim $live "--instrument $instruments/pnp-replan.json $beat --dump $tmp/dump.json" \
    --sim $silent "--instrument $instruments/three-modules.json --silent" \
    --sim $fading "--instrument $instruments/three-modules.json $beat --silence-after-requests 22" \
    --sim $edit "--instrument $instruments/three-modules.json $slow --dump $tmp/edit-dump.json --log $tmp/edit-log.jsonl" \
    --sim $stale "--instrument $here/../cli/stale-stack.json $beat --dump $tmp/stale-dump.json --log $tmp/stale-log.jsonl" \
    --sim $stale_yes "--instrument $here/../cli/stale-stack.json $beat --dump $tmp/stale-yes-dump.json --log $tmp/stale-yes-log.jsonl" \
    --sim $vanish "--instrument $instruments/three-modules.json $beat" \
    --sim $restore "--instrument $instruments/three-modules.json $beat --dump $tmp/restore-dump.json --log $tmp/restore-log.jsonl" \
    --sim $noisy "--instrument $instruments/pnp-replan.json $beat $poor --dump $tmp/noisy-dump.json" \
    --sim $unconfirmed "--instrument $instruments/pnp-replan.json $beat --unconfirmed-address-writes 3 --dump $tmp/unconfirmed-dump.json" \
    --sim $gone "--instrument $instruments/three-modules.json $beat --vanish-after-requests 10 --vanish-for-ms 2000" \
    --sim $gone_write "--instrument $instruments/three-modules.json $beat --vanish-after-requests 34" \
    --sim $gone_restore "--instrument $instruments/three-modules.json $beat --vanish-after-requests 60" \
    --sim $appearing "--instrument $instruments/three-modules.json $beat" \
    --sim $records "--instrument $instruments/three-modules.json $beat" \
    --sim $kill_port "--instrument $instruments/three-modules.json $beat --silence-after-writes 1 --log $tmp/kill-log.jsonl" \
    -- "$wine_run" "$wine_dir" "$test_exe" --live COM$live --silent COM$silent --fading COM$fading --edit COM$edit \
       --stale COM$stale --stale-yes COM$stale_yes --vanish COM$vanish --restore COM$restore --session "Z:$tmp/session.log" \
       --noisy COM$noisy --noisy-plan "Z:$tmp/noisy-plan.txt" \
       --unconfirmed COM$unconfirmed --unconfirmed-plan "Z:$tmp/unconfirmed-plan.txt" \
       --gone COM$gone --gone-write COM$gone_write --gone-restore COM$gone_restore --appearing COM$((appearing + 100)) --ports "Z:$ports_dir" \
       --records COM$records --records-dir "Z:$tmp/records" --kill COM$kill_port --kill-log "Z:$tmp/kill-log.jsonl" \
       --plan "Z:$tmp/plan.txt" --edited "Z:$tmp/edited.txt" "${net_args[@]}" "${shot_args[@]}" "$@" || status=$?
stop_net

# After Write a simulator holds the list that was written: every module of its dump at the address
# of the list ("serial address" lines written by the test), the list's addresses in stack order in
# its stack table and zeros after them. With a log, also every entry's identity written once, in
# list order (the write without PlugAndPlay). A list file that the test did not write (it failed
# before Write) fails the check; one that a filter left out is not looked for.
not_left() { # CASE NAME WHAT
  # A case that a filter or the other half left out was not run: nothing of it is looked for or said.
  ran "$1" || return 0
  echo "run-gui: $2: $3"
  return 1
}
check_written() { # CASE NAME LIST DUMP [LOG]
  local case=$1
  shift
  [ -s "$2" ] || { not_left "$case" "$1" "the test wrote no list file"; return; }
  python3 - "$@" <<'PY'
import json, sys
name, listfile, dumpfile = sys.argv[1:4]
plan = [tuple(int(x, 16) for x in line.split()) for line in open(listfile) if line.strip()]
dump = json.load(open(dumpfile))
num = lambda v: int(v, 0) if isinstance(v, str) else int(v)
where = {num(m["serial"]): num(m["address"]) for m in dump["modules"]}
stack = [num(s) for s in dump["stack"]]
ok = True
for serial, address in plan:
    if where.get(serial) != address:
        print(f"run-gui: {name}: module {serial:06x} is at {where.get(serial)}, written {address:02x}"); ok = False
for serial in sorted(set(where) - {s for s, _ in plan}):
    print(f"run-gui: {name}: module {serial:06x} of the instrument is not in the written list"); ok = False
if stack[:len(plan)] != [a for _, a in plan] or any(stack[len(plan):]):
    print(f"run-gui: {name}: stack table {[hex(s) for s in stack]} is not the written {[hex(a) for _, a in plan]}"); ok = False
if len(sys.argv) > 4:
    requests = [json.loads(line) for line in open(sys.argv[4]) if line.strip()]
    identities = [r["value"] for r in requests
                  if r["dir"] == "in" and r["write"] and r["address"] == 0x28 and r["register"] == 0x3FE3]
    expected = [(a << 24) | s for s, a in plan]
    if identities != expected:
        print(f"run-gui: {name}: identity writes {[hex(v) for v in identities]}, expected {[hex(v) for v in expected]}"); ok = False
print(f"run-gui: {name}: the simulator holds the written stack" if ok else f"run-gui: {name}: Write did not reach the simulator")
sys.exit(0 if ok else 1)
PY
}
check_written Link.ConnectReadPlugAndPlayWriteDisconnect "PlugAndPlay, Write (COM$live)" "$tmp/plan.txt" "$tmp/dump.json" || status=1
check_written Link.PlugAndPlayAndWriteOnAPoorLine "poor line: PlugAndPlay, Write (COM$noisy)" "$tmp/noisy-plan.txt" "$tmp/noisy-dump.json" || status=1
check_written Link.AModuleThatDoesNotConfirmItsNewAddressIsFinishedBySerialNumber \
  "unconfirmed address, Write finished (COM$unconfirmed)" "$tmp/unconfirmed-plan.txt" "$tmp/unconfirmed-dump.json" || status=1
check_written Link.EditAnAddressThenWriteWithoutPlugAndPlay "edit, Write (COM$edit)" "$tmp/edited.txt" "$tmp/edit-dump.json" "$tmp/edit-log.jsonl" || status=1
check_written Link.ADeviceServerFromThePortList "device server: PlugAndPlay, Write (${net_args[1]:-no server})" "$tmp/net-plan.txt" "$tmp/net-dump.json" || status=1
# After the Write and its restore the instrument of three-modules.json holds its first stack again.
# Identity writes in its log show that a Write (and a restore) reached it at all: an instrument the
# host never wrote to holds its first stack too.
if [ -s "$tmp/restore-dump.json" ] && grep -q '"dir":"in".*"write":true' "$tmp/restore-log.jsonl" 2>/dev/null; then
  printf '010203 04\n020304 08\n030405 40\n' > "$tmp/restored.txt"
  check_written Link.WriteUndoneFromTheBackup "Write, restore (COM$restore)" "$tmp/restored.txt" "$tmp/restore-dump.json" || status=1
else
  not_left Link.WriteUndoneFromTheBackup "Write, restore (COM$restore)" "nothing was written to the instrument" || status=1
fi
# The session log the window saved holds every request the simulator received, in its order.
if [ -s "$tmp/session.log" ]; then
  python3 - "$tmp/session.log" "$tmp/restore-log.jsonl" <<'PY' || status=1
import json, re, sys
sent = [(m.group(1) == "запись", int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16))
        for m in re.finditer(r"-> запрос (чтение|запись) адрес=(\w+) регистр=(\w+) значение=(\w+)",
                             open(sys.argv[1], encoding="utf-8").read())]
got = [(bool(r["write"]), r["address"], r["register"], r["value"])
       for r in map(json.loads, filter(str.strip, open(sys.argv[2]))) if r["dir"] == "in"]
if sent == got and sent:
    print(f"run-gui: session log: its {len(sent)} requests are the simulator's")
    sys.exit(0)
first = next((i for i, (a, b) in enumerate(zip(sent, got)) if a != b), min(len(sent), len(got)))
print(f"run-gui: session log: {len(sent)} requests, the simulator got {len(got)}; first difference at {first}: "
      f"{sent[first:first + 1]} / {got[first:first + 1]}")
sys.exit(1)
PY
else
  not_left Link.WriteUndoneFromTheBackup "session log (COM$restore)" "the test saved no session log" || status=1
fi

# The instrument of stale-stack.json: one detector 123456 at 0x04, a stack table naming 0x05. After
# the refused Write (COM55) the table is untouched and no stack slot was ever written; after the
# agreed one (COM56) the table lists 0x04 alone. A simulator that the host never spoke to fails
# the check, unless a filter left its case out.
check_stale() { # NAME DUMP EXPECTED_FIRST_SLOT LOG
  [ -s "$2" ] && grep -q '"dir":"in"' "$4" 2>/dev/null ||
    { not_left Link.PlanThatDropsAnOldTableModuleAsksFirst "$1" "the host never spoke to the instrument"; return; }
  python3 - "$@" <<'PY'
import json, sys
name, dumpfile, first = sys.argv[1], sys.argv[2], int(sys.argv[3], 16)
dump = json.load(open(dumpfile))
num = lambda v: int(v, 0) if isinstance(v, str) else int(v)
stack = [num(s) for s in dump["stack"]]
where = {num(m["serial"]): num(m["address"]) for m in dump["modules"]}
ok = stack[0] == first and not any(stack[1:]) and where.get(0x123456) == 0x04
if not ok:
    print(f"run-gui: {name}: stack table {[hex(s) for s in stack]}, detector at {where.get(0x123456)}")
requests = [json.loads(line) for line in open(sys.argv[4]) if line.strip()]
slots = [r for r in requests if r["dir"] == "in" and r["write"] and r["address"] == 0x7C and 0xB0 <= r["register"] <= 0xBF]
if first == 0x05 and slots: # the refused write: not one slot may have been written
    print(f"run-gui: {name}: {len(slots)} stack-table writes reached the instrument"); ok = False
if first != 0x05 and len(slots) != 16:
    print(f"run-gui: {name}: {len(slots)} stack-table writes, not 16"); ok = False
print(f"run-gui: {name}: as expected" if ok else f"run-gui: {name}: not as expected")
sys.exit(0 if ok else 1)
PY
}
check_stale "Write refused (COM$stale)" "$tmp/stale-dump.json" 05 "$tmp/stale-log.jsonl" || status=1
check_stale "Write agreed to (COM$stale_yes)" "$tmp/stale-yes-dump.json" 04 "$tmp/stale-yes-log.jsonl" || status=1

# The record the window's Write left, as kordex-cli.exe of the same build lists it from the same
# Wine prefix: its reason and engineer.
if ls "$tmp/records"/*.json >/dev/null 2>&1; then
  if "$wine_run" "$wine_dir" "$cli_exe" history --records "Z:$tmp/records" --json > "$tmp/history.json" 2>"$tmp/history.err" &&
     python3 - "$tmp/history.json" <<'PY'
import json, sys
records = json.load(open(sys.argv[1], encoding="utf-8"))["records"]
ok = len(records) == 1 and records[0]["reason"] == "плановое обслуживание, акт 17" and records[0]["engineer"] == "Петров П. П."
print("run-gui: kordex-cli history: " + ("lists the window's record with its reason and engineer" if ok else f"not as expected: {records}"))
sys.exit(0 if ok else 1)
PY
  then :; else cat "$tmp/history.err"; status=1; fi
else
  not_left Records.AWriteAsksItsReasonAndTheHistoryDialogReportsTheRecord "service record (COM$records)" "the window's Write left no record" || status=1
fi

if [ -n "$shots" ]; then
  for f in "$tmp"/shots/*.bmp; do
    [ -e "$f" ] || continue
    convert "$f" "$shots/$(basename "${f%.bmp}").png"
  done
fi
exit $status
