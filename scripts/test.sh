#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test:
#   1. native build, all tests (here and in every build below warnings are errors: KORDEX_WERROR,
#      which a user's or a packager's build leaves off);
#   2. the same tests under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the tests with threads (link worker, end to end) under ThreadSanitizer;
#   4. the fuzz targets for a bounded time (KORDEX_FUZZ_SECONDS, default 60 each);
#   5. the Windows build (mingw-w64 cross compiler, preset "windows") and its tests under Wine, with
#      the native build's kordex-sim and kordex-cli on the other side of the serial ports;
#   6. the releases (scripts/package.sh, once) installed and used: tests/package/run.sh.
# `scripts/test.sh --quick` runs only step 1; `scripts/test.sh --windows` builds the native tree
# (without running its tests) and runs step 5; `scripts/test.sh --package` runs only step 6.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
windows_only=0
[ "${1:-}" = "--quick" ] && quick=1
[ "${1:-}" = "--windows" ] && windows_only=1
package_only=0
[ "${1:-}" = "--package" ] && package_only=1

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
export CTEST_OUTPUT_ON_FAILURE=1

build() { # dir, then cmake options
  local dir=$1; shift
  echo "== configure $dir"
  cmake -S "$root" -B "$root/build/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORDEX_WERROR=ON "$@" >/dev/null
  echo "== build $dir"
  cmake --build "$root/build/$dir" -j "$jobs"
}

test_windows() {
  local started=$SECONDS
  # The benchmark program is built (never run) so that its Windows side keeps compiling.
  build windows --toolchain "$root/cmake/mingw-w64.cmake" -DKORDEX_NATIVE_DIR="$root/build/native" \
    -DKORDEX_BUILD_BENCH=ON
  echo "== Wine prefix of build/windows (made on first use)"
  bash scripts/wine-run.sh "$root/build/windows/wine" --prepare
  echo "== test windows (under Wine)"
  ctest --test-dir build/windows -j "$jobs" --timeout 600 -LE gui
  # The window tests come last and one at a time, under Xvfb: a Wine session that display-less
  # programs started cannot create windows, so the build tree's session is ended first; and the
  # GUI runs time their link against simulated instruments, which parallel load would upset.
  WINEPREFIX="$root/build/windows/wine/prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$root/build/windows/wine/prefix" wineserver -w 2>/dev/null || true
  echo "== test windows: windows under Xvfb"
  ctest --test-dir build/windows -j 1 --timeout 600 -L gui
  echo "== windows: $((SECONDS - started)) s for build and tests"
}

test_package() {
  local started=$SECONDS
  echo "== releases: build once, install and use each"
  bash tests/package/run.sh
  echo "== releases: $((SECONDS - started)) s for the packages and their install tests"
}

if [ $package_only -eq 1 ]; then
  test_package
  exit 0
fi

build native -DKORDEX_BUILD_BENCH=ON # the benchmarks are only built here, never run
if [ $windows_only -eq 1 ]; then
  test_windows
  exit 0
fi
echo "== test native"
ctest --test-dir build/native -j "$jobs" --timeout 300

if [ $quick -eq 1 ]; then
  exit 0
fi

# The paused-tool test (about a minute of real pauses of a kordex-cli process) runs in the plain
# pass above; under the sanitizers it would only repeat the same pauses.
slow_timing='^CliWriteSafety\.APausedToolEitherWritesThePlanOrSaysWhatIsWhere$'

build asan -DKORDEX_SANITIZE=address,undefined
echo "== test asan+ubsan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --timeout 600 -E "$slow_timing"

build tsan -DKORDEX_SANITIZE=thread
echo "== test tsan (threaded tests)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -j "$jobs" --timeout 600 -L 'link|e2e|cli' -E "$slow_timing"

build fuzz -DCMAKE_CXX_COMPILER=clang++ -DKORDEX_FUZZ=ON -DKORDEX_BUILD_TESTS=OFF
seconds=${KORDEX_FUZZ_SECONDS:-60}
for f in $(find build/fuzz -maxdepth 3 -type f -name 'fuzz_*' -perm -u+x | sort); do
  echo "== fuzz $(basename "$f") for ${seconds}s"
  corpus="build/fuzz/corpus-$(basename "$f")"
  mkdir -p "$corpus"
  "$f" -max_total_time="$seconds" -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
done

test_windows
test_package
echo "== all tests passed"
