#!/usr/bin/env bash
# Reads the simulated instrument on COMn with kordex-cli.exe under Wine and on its pseudo-terminal
# with the native kordex-cli, and compares: the module table and the JSON document must be the same
# (the Windows program writes CR LF line ends; they are taken as LF), both reads must succeed.
# Run by with-sims.sh, which started the simulator and put its pseudo-terminal in KORDEX_SIM_PTY_<n>.
#
#   compare-cli.sh WINE_RUN WINE_DIR NATIVE_CLI CLI_EXE N [--debug-output]
#
# --debug-output: also checks that the engine's status texts reach OutputDebugStringW under Wine
# (Wine's debug channels show them) and that they are the texts, in the same order, that the native
# tool receives from the engine (its --trace).
set -euo pipefail

if [ $# -lt 5 ]; then
  echo "usage: compare-cli.sh WINE_RUN WINE_DIR NATIVE_CLI CLI_EXE N [--debug-output]" >&2
  exit 2
fi
wine_run=$1 wine_dir=$2 native_cli=$3 cli_exe=$4 n=$5
debug_output=0
[ "${6:-}" = "--debug-output" ] && debug_output=1
pty_var="KORDEX_SIM_PTY_$n"
pty=${!pty_var:-}
if [ -z "$pty" ]; then
  echo "compare-cli: no simulator on COM$n ($pty_var is not set)" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

run_native() { # name, then options
  local name=$1
  shift
  local rc=0
  "$native_cli" read --port "$pty" "$@" >"$tmp/$name.native" 2>"$tmp/$name.native.err" || rc=$?
  echo "$rc" >"$tmp/$name.native.rc"
}

run_windows() { # name, then options
  local name=$1
  shift
  local rc=0
  "$wine_run" "$wine_dir" "$cli_exe" read --port "COM$n" "$@" >"$tmp/$name.win.crlf" 2>"$tmp/$name.win.err" || rc=$?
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
  if ! [ -s "$tmp/$name.native" ]; then
    echo "compare-cli: $name: the native tool printed nothing" >&2
    failed=1
  elif ! diff -u "$tmp/$name.native" "$tmp/$name.win" >&2; then
    echo "compare-cli: $name: kordex-cli.exe printed something else than kordex-cli (diff above)" >&2
    failed=1
  else
    echo "compare-cli: $name: the same ($(wc -l <"$tmp/$name.native") lines)"
  fi
}

started=$SECONDS
if [ $debug_output -eq 1 ]; then
  run_native table --trace
  WINEDEBUG="-all,+debugstr,warn+seh" run_windows table
else
  run_native table
  run_windows table
fi
compare table
run_native json --json
run_windows json --json
compare json
cat "$tmp/table.win"

if [ $debug_output -eq 1 ]; then
  # The native tool prints each status text as "[состояние] TEXT"; Wine writes each debugger
  # output as OutputDebugString... "TEXT" with its line ends escaped. Line ends are left out.
  sed -n 's/^\[состояние\] //p' "$tmp/table.native.err" >"$tmp/texts.native"
  grep -o 'OutputDebugString[AW] L\{0,1\}"[^"]*"' "$tmp/table.win.err" |
    sed 's/^OutputDebugString[AW] L\{0,1\}"//; s/"$//; s/\\n//g' >"$tmp/texts.win" || true
  if ! [ -s "$tmp/texts.win" ]; then
    echo "compare-cli: no status text reached OutputDebugStringW under Wine" >&2
    failed=1
  elif ! diff -u "$tmp/texts.native" "$tmp/texts.win" >&2; then
    echo "compare-cli: the status texts under Wine differ from the native ones (diff above)" >&2
    failed=1
  else
    echo "compare-cli: $(wc -l <"$tmp/texts.win") status texts reached OutputDebugStringW:" \
      "$(tr '\n' ' ' <"$tmp/texts.win")"
  fi
fi
echo "compare-cli: COM$n took $((SECONDS - started)) s"
exit $failed
