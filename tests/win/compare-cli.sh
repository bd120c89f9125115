#!/usr/bin/env bash
# Reads the simulated instrument on COMn with kordex-cli.exe under Wine and on its pseudo-terminal
# with the native kordex-cli, and compares: the module table and the JSON document must be the same
# (the Windows program writes CR LF line ends; they are taken as LF), both reads must succeed.
# Run by with-sims.sh, which started the simulator and put its pseudo-terminal in KORDEX_SIM_PTY_<n>.
#
#   compare-cli.sh WINE_RUN WINE_DIR NATIVE_CLI CLI_EXE N [--debug-output [--pnp-write M]]
#
# --debug-output: also checks that the engine's status texts reach OutputDebugStringW under Wine
# (Wine's debug channels show them) and that they are the texts, in the same order, that the native
# tool receives from the engine (its --trace).
# --pnp-write M: then runs "pnp --write" both ways with the same checks of output and status texts:
# kordex-cli.exe on COMn, the native tool on the simulator of COMM, a twin of the first (a write
# changes the instrument, so each tool gets one of its own).
set -euo pipefail

if [ $# -lt 5 ]; then
  echo "usage: compare-cli.sh WINE_RUN WINE_DIR NATIVE_CLI CLI_EXE N [--debug-output [--pnp-write M]]" >&2
  exit 2
fi
wine_run=$1 wine_dir=$2 native_cli=$3 cli_exe=$4 n=$5
debug_output=0
[ "${6:-}" = "--debug-output" ] && debug_output=1
twin=""
[ "${7:-}" = "--pnp-write" ] && twin=${8:-}
pty_of() { # COM number: its simulator's pseudo-terminal
  local var="KORDEX_SIM_PTY_$1"
  if [ -z "${!var:-}" ]; then
    echo "compare-cli: no simulator on COM$1 ($var is not set)" >&2
    exit 2
  fi
  echo "${!var}"
}
pty=$(pty_of "$n")
twin_pty=""
[ -n "$twin" ] && twin_pty=$(pty_of "$twin")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

# The reads compare the instrument alone: each tool gets an empty service-records folder of its own,
# so that no record a write left (this run's, an earlier run's, the user's own) adds its sentence
# "since the last record" to one side only.
mkdir -p "$tmp/no-records-native" "$tmp/no-records-win"
no_records_native=(--records "$tmp/no-records-native")
no_records_win=(--records "Z:${tmp//\//\\}\\no-records-win")

run_native() { # name, device, then the command and its options
  local name=$1 device=$2
  shift 2
  local rc=0
  "$native_cli" "$@" --port "$device" >"$tmp/$name.native" 2>"$tmp/$name.native.err" || rc=$?
  echo "$rc" >"$tmp/$name.native.rc"
}

run_windows() { # name, COM number, then the command and its options
  local name=$1 com=$2
  shift 2
  local rc=0
  "$wine_run" "$wine_dir" "$cli_exe" "$@" --port "COM$com" >"$tmp/$name.win.crlf" 2>"$tmp/$name.win.err" || rc=$?
  tr -d '\r' <"$tmp/$name.win.crlf" >"$tmp/$name.win"
  echo "$rc" >"$tmp/$name.win.rc"
}

compare() { # name
  local name=$1
  local rc_native rc_win
  rc_native=$(cat "$tmp/$name.native.rc")
  rc_win=$(cat "$tmp/$name.win.rc")
  if [ "$rc_native" != 0 ] || [ "$rc_win" != 0 ]; then
    echo "compare-cli: $name: exit status native $rc_native, Windows $rc_win" >&2
    cat "$tmp/$name.native.err" "$tmp/$name.win.err" >&2
    failed=1
  fi
  same "$name" "$tmp/$name.native" "$tmp/$name.win" "the native tool printed nothing" \
    "kordex-cli.exe printed something else than kordex-cli" "the same ($(wc -l <"$tmp/$name.native") lines)"
}

drop_link() { # file: the --json document without its "link" member, the line's counters, which
              # count frames as they happened to come and so differ from run to run
  awk '
    /^  "link": \{/ { skip = 1; sub(/,$/, "", prev); next }
    skip && /^  \}/ { skip = 0; next }
    skip { next }
    { if (have) print prev; prev = $0; have = 1 }
    END { if (have) print prev }' "$1" >"$1.nolink" && mv "$1.nolink" "$1"
}

same() { # name, expected file, actual file, then what to say when the expected one is empty, when
         # they differ, when they agree
  if ! [ -s "$2" ]; then
    echo "compare-cli: $1: $4" >&2
    failed=1
  elif ! diff -u "$2" "$3" >&2; then
    echo "compare-cli: $1: $5 (diff above)" >&2
    failed=1
  else
    echo "compare-cli: $1: $6"
  fi
}

compare_texts() { # name: the status texts of both runs
  local name=$1
  # The native tool prints each status text as "HH:MM:SS.mmm == TEXT"; Wine writes each debugger
  # output as OutputDebugString... "TEXT" with its line ends escaped. Line ends are left out.
  # The line's counters that end the native log are the tool's own, not the engine's texts.
  sed -n 's/^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9] == //p' "$tmp/$name.native.err" |
    grep -v -e '^link ' -e '^Связь: ' >"$tmp/$name.texts.native" || true
  grep -o 'OutputDebugString[AW] L\{0,1\}"[^"]*"' "$tmp/$name.win.err" |
    sed 's/^OutputDebugString[AW] L\{0,1\}"//; s/"$//; s/\\n//g' >"$tmp/$name.texts.win" || true
  if ! [ -s "$tmp/$name.texts.win" ]; then
    echo "compare-cli: $name: no status text reached OutputDebugStringW under Wine" >&2
    failed=1
    return
  fi
  same "$name" "$tmp/$name.texts.native" "$tmp/$name.texts.win" "the native tool gave no status texts" \
    "the status texts under Wine differ from the native ones" \
    "$(wc -l <"$tmp/$name.texts.win") status texts reached OutputDebugStringW: $(tr '\n' ' ' <"$tmp/$name.texts.win")"
}

started=$SECONDS
trace_win="-all,+debugstr,warn+seh"
if [ $debug_output -eq 1 ]; then
  run_native table "$pty" read --trace "${no_records_native[@]}"
  WINEDEBUG=$trace_win run_windows table "$n" read "${no_records_win[@]}"
else
  run_native table "$pty" read "${no_records_native[@]}"
  run_windows table "$n" read "${no_records_win[@]}"
fi
compare table
run_native json "$pty" read --json "${no_records_native[@]}"
run_windows json "$n" read --json "${no_records_win[@]}"
drop_link "$tmp/json.native"
drop_link "$tmp/json.win"
compare json
cat "$tmp/table.win"
if [ $debug_output -eq 1 ]; then
  compare_texts table
fi

if [ -n "$twin" ]; then
  # Run in the temporary folder: a write saves its backup file in the current folder. Each write's
  # service record goes to a folder of the run, never to the user's own history.
  mkdir -p "$tmp/records-native" "$tmp/records-win"
  (cd "$tmp" && run_native pnp "$twin_pty" pnp --write --trace --records "$tmp/records-native")
  # The Windows run names its backup and its session log outside the ANSI code page: they must be
  # made under those names (the tool takes its arguments and opens its files in UTF-16).
  backup_name="резервная копия.json" log_name="журнал сеанса.log"
  (cd "$tmp" && WINEDEBUG=$trace_win run_windows pnp "$n" pnp --write --backup "Z:$tmp/$backup_name" \
    --log "Z:$tmp/$log_name" --records "Z:${tmp//\//\\}\\records-win")
  compare pnp
  for f in "$backup_name" "$log_name"; do
    if ! [ -s "$tmp/$f" ]; then
      echo "compare-cli: pnp: kordex-cli.exe made no $f" >&2
      failed=1
    fi
  done
  # And reads a file of such a name: a broken backup is refused, named as given.
  printf '{\n' >"$tmp/испорченная копия.json"
  rc=0
  "$wine_run" "$wine_dir" "$cli_exe" restore "Z:$tmp/испорченная копия.json" --port "COM$n" >/dev/null \
    2>"$tmp/broken.err" || rc=$?
  if [ $rc != 1 ] || ! grep -q "Z:$tmp/испорченная копия.json, строка 2" "$tmp/broken.err"; then
    echo "compare-cli: restore of a broken backup: exit status $rc, expected 1 with the file's name and line" >&2
    cat "$tmp/broken.err" >&2
    failed=1
  else
    echo "compare-cli: names outside the ANSI code page: backup, session log and a broken backup's name as given"
  fi
  compare_texts pnp
  # The texts must show discovery and the write, not only a read.
  for text in PNP_Stage1_End PNP_Stage2_Start PNP_SetStack; do
    if ! grep -qx "$text" "$tmp/pnp.texts.win"; then
      echo "compare-cli: pnp: no $text among the status texts under Wine" >&2
      failed=1
    fi
  done
fi
echo "compare-cli: COM$n took $((SECONDS - started)) s"
exit $failed
