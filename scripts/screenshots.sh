#!/usr/bin/env bash
# Screenshots of the program's windows for docs/: the main window connected (the stack read), while
# PlugAndPlay polls, with the planned table after PlugAndPlay and after Write (read back and
# confirmed), the edit-module dialog and the About box; the system menu with the restore and the
# session log, the question before a restore and the window after it; the reason asked before a
# Write, the history of the service records, and the status line after a Connect that compares the
# stack with the instrument's last record; the main window connected to the full instrument at 100 %,
# 150 % and 200 % (tests/gui/run-gui-dpi.sh). The real windows are
# driven by the GUI test program under Xvfb (tests/gui/run-gui.sh).
#   bash scripts/screenshots.sh [WINDOWS_BUILD_DIR] [OUT_DIR]   (defaults: build/windows, docs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-$root/build/windows}
out=${2:-$root/docs}
native=$root/build/native

bash scripts/setup.sh
echo "== building kordex-sim (native) and the GUI test program (Windows)"
cmake -S "$root" -B "$native" -G Ninja >/dev/null
cmake --build "$native" -j 2 --target kordex-sim
cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64.cmake" -DKORDEX_NATIVE_DIR="$native" >/dev/null
cmake --build "$build" -j 2 --target kordex_tests_app
bash scripts/wine-run.sh "$build/wine" --prepare
echo "== driving the windows under Xvfb; screenshots into $out"
bash tests/gui/run-gui.sh "$root/scripts/wine-run.sh" "$build/wine" "$native/sim/kordex-sim" \
  "$build/tests/gui/kordex_tests_app.exe" "$root/sim/instruments" "$out" \
  -- --gtest_filter='MainWindow.ControlsColumnsPortsAndSizeLimits:MainWindow.EditModuleDialog:Link.ConnectReadPlugAndPlayWriteDisconnect:Link.WriteUndoneFromTheBackup:Records.*'
echo "== the main window on the full instrument at 100 %, 150 % and 200 %"
bash tests/gui/run-gui-dpi.sh "$root/scripts/wine-run.sh" "$build/wine-dpi" "$native/sim/kordex-sim" \
  "$build/tests/gui/kordex_tests_app.exe" "$root/sim/instruments" "$out"
ls -l "$out"/*.png
