#!/usr/bin/env bash
# Runs the program's window tests of the screen's scale (Dpi.*, tests/gui/AppDpiTest.cpp) at 100 %,
# 150 % and 200 %, and at 150 % the keyboard's (Keys.*, tests/gui/AppKeysTest.cpp): for each, Wine's LogPixels (HKCU\Control Panel\Desktop, which Wine reads for the
# system's DPI when its session starts) is set in a prefix of their own, and the program runs under
# a 4K Xvfb display (a window at 200 % is larger than 1920x1200) with the full instrument
# (sixteen modules) behind COM$full of that prefix. With SHOTS_DIR, the main window connected to it
# is saved there as main-window-100-percent.png, main-window-150-percent.png and
# main-window-200-percent.png.
#
#   run-gui-dpi.sh WINE_RUN WINE_DIR KORDEX_SIM TEST.exe INSTRUMENTS_DIR [SHOTS_DIR]
set -euo pipefail
wine_run=$1 wine_dir=$2 sim=$3 test_exe=$4 instruments=$5
shots=""
if [ $# -gt 5 ]; then
  shots=$(mkdir -p "$6" && cd "$6" && pwd)
fi
here=$(cd "$(dirname "$0")" && pwd)
# The prefix is this run's alone, so the number is free here whatever the other window tests use.
full=$(bash "$here/../win/com-port.sh" WINDOWS)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$wine_run" "$wine_dir" --prepare
prefix=$(cd "$wine_dir" && pwd)/prefix # wineserver takes an absolute path only
shot_args=()
if [ -n "$shots" ]; then
  shot_args=(--shots "Z:$tmp")
  # Without a window manager under Xvfb, Wine draws the windows' captions and frames itself.
  "$wine_run" "$wine_dir" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
fi
status=0
for dpi in 96 144 192; do
  echo "run-gui-dpi: LogPixels $dpi"
  # The keyboard's case once, at 150 %: it writes to the instrument, which starts afresh each time.
  filter='Dpi.*'
  [ $dpi != 144 ] || filter='Dpi.*:Keys.*'

  "$wine_run" "$wine_dir" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null
  # Read when the session starts: the one the change was made in ends first.
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
  xvfb-run -a -n 400 -s "-screen 0 3840x2160x24" \
    bash "$here/../win/with-sims.sh" "$wine_dir" "$sim" \
      --sim $full "--instrument $instruments/full-stack.json --heartbeat-ms 40 --heartbeat-kinds light" \
      -- "$wine_run" "$wine_dir" "$test_exe" --gtest_filter="$filter" --dpi $dpi --full COM$full "${shot_args[@]}" || status=1
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
done
if [ -n "$shots" ]; then
  for f in "$tmp"/*.bmp; do
    [ -e "$f" ] || continue
    convert "$f" "$shots/$(basename "${f%.bmp}").png"
  done
fi
exit $status
