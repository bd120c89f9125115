#!/usr/bin/env bash
# Runs a Windows program under Wine with the private 64-bit prefix of a build tree: the emulator of
# the Windows build (CMAKE_CROSSCOMPILING_EMULATOR), also used by the Windows test drivers.
#
#   wine-run.sh WINE_DIR PROGRAM.exe [ARGS...]
#   wine-run.sh WINE_DIR --prepare        only make sure the prefix exists
#
# WINE_DIR (in the build tree) holds:
#   prefix/     the Wine prefix, made on first use (that takes a minute; concurrent callers wait)
#   ports/comN  the serial-port links: the prefix maps COM11 to COM60 (registry values under
#               HKLM\Software\Wine\Ports) to these paths, so a test points COMn at a pseudo-terminal
#               by making ports/comN a symlink to it (kordex-sim --link does that), with no registry
#               change and no restart of the wineserver. Links made by hand in prefix/dosdevices do
#               not last: Wine makes them anew from the registry when it starts.
#
# Wine's own messages are off (WINEDEBUG=-all) unless the caller sets WINEDEBUG; Mono and Gecko are
# not installed (WINEDLLOVERRIDES), so nothing asks for a display or a download.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh WINE_DIR PROGRAM.exe [ARGS...] | wine-run.sh WINE_DIR --prepare" >&2
  exit 2
fi
dir=$1
shift
mkdir -p "$dir/ports"
dir=$(cd "$dir" && pwd)

export WINEPREFIX="$dir/prefix"
export WINEARCH=win64
# Leading -all also keeps Debian's wrapper from printing its hint about the missing 32-bit Wine.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

wine=wine
if command -v wine64 >/dev/null 2>&1; then
  wine=wine64
fi

first_com=11
last_com=60

make_prefix() {
  echo "wine-run: making the Wine prefix $WINEPREFIX (first use, takes a while)" >&2
  local started=$SECONDS
  rm -rf "$WINEPREFIX"
  WINEDEBUG=-all "$wine" wineboot --init >/dev/null 2>&1
  local reg="$dir/ports.reg"
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for ((n = first_com; n <= last_com; n++)); do
      printf '"COM%d"="%s/ports/com%d"\r\n' "$n" "$dir" "$n"
    done
  } >"$reg"
  WINEDEBUG=-all "$wine" reg import "Z:${reg//\//\\}" >/dev/null 2>&1
  # The port devices are made from the registry when Wine starts: restart once, now.
  wineserver -k || true
  wineserver -w || true
  echo "wine-run: prefix ready in $((SECONDS - started)) s (COM$first_com..COM$last_com -> $dir/ports/comN)" >&2
}

# The stamp names the mapped ports: a prefix made with other ports is made anew.
stamp="COM$first_com..COM$last_com"
if [ "$(cat "$dir/prefix.ready" 2>/dev/null)" != "$stamp" ]; then
  exec 9>"$dir/prefix.lock"
  flock 9
  if [ "$(cat "$dir/prefix.ready" 2>/dev/null)" != "$stamp" ]; then
    wineserver -k 2>/dev/null || true
    make_prefix
    echo "$stamp" >"$dir/prefix.ready"
  fi
  flock -u 9
  exec 9>&-
fi

# Keep one Wine session up between the programs of a test run: a wineserver that stays a while
# after its last program (Debian's wrapper would start one that quits at once, so every program
# would pay Wine's start-up again). When this call starts it, a first program with its output on
# /dev/null brings up Wine's own processes (services, devices, explorer): started by the caller's
# program they would inherit its output and hold the caller's pipe open (ctest waits on it) until
# the session ends. A second wineserver finds the running one and quits with status 2.
if wineserver -p"${KORDEX_WINE_PERSIST:-60}" </dev/null >/dev/null 2>&1; then
  "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
fi

if [ "$1" = "--prepare" ]; then
  exit 0
fi
exec "$wine" "$@"
