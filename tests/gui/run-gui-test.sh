#!/usr/bin/env bash
# Runs a window test program under Wine inside a virtual X display of its own (xvfb-run; 24-bit
# colour, so colours read back from windows are exact), with the Windows locale Russian like the
# users' (day.month.year dates, Cyrillic texts).
#
#   run-gui-test.sh WINE_RUN WINE_DIR PROGRAM.exe [ARGS...]
#
# WINE_DIR is a Wine directory of the build tree that only window tests use: a Wine session that was
# started without a display (as the other Windows tests start it) cannot make windows, and a session
# must not outlive the display it was started on. So every run here starts its own session inside
# its display and ends it before the display goes; ctest runs these tests one at a time
# (RESOURCE_LOCK).
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: run-gui-test.sh WINE_RUN WINE_DIR PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
if [ -z "${KORDEX_GUI_DISPLAY:-}" ]; then
  export KORDEX_GUI_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1920x1200x24" bash "$0" "$@"
fi

wine_run=$1
wine_dir=$2
shift 2
mkdir -p "$wine_dir"

end_session() {
  WINEPREFIX="$wine_dir/prefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$wine_dir/prefix" wineserver -w >/dev/null 2>&1 || true
}
trap end_session EXIT

if [ ! -f "$wine_dir/gui.ready" ]; then
  # No window manager runs on the virtual display: Wine keeps the top-level windows to itself.
  # Otherwise hiding a window that it handed to a window manager waits 2 s for an answer.
  "$wine_run" "$wine_dir" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
  touch "$wine_dir/gui.ready"
fi

# Wine takes the Windows locale from LC_ALL (the Linux locale need not be installed; bash then warns
# once that it cannot use it itself).
status=0
env LC_ALL=ru_RU.UTF-8 "$wine_run" "$wine_dir" "$@" || status=$?
exit $status
