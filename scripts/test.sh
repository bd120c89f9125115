#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test, in five stages:
#
#   native      the plain native build (RelWithDebInfo, benchmarks built, never run) and every
#               native test;
#   sanitizers  the tests that can find memory and thread faults again under AddressSanitizer +
#               UndefinedBehaviorSanitizer and under ThreadSanitizer, then the fuzz targets for a
#               bounded time (KORDEX_FUZZ_SECONDS, default 60 each);
#   windows     the Windows build (mingw-w64, Release) and its tests under Wine, with the native
#               build's kordex-sim and kordex-cli on the other side of the serial ports;
#   package     the releases (scripts/package.sh) installed and used: tests/package/run.sh.
#
#   scripts/test.sh                 every stage (CI: .ci/run)
#   scripts/test.sh --quick         the native stage alone: the developer's minute-scale loop
#   scripts/test.sh --native | --sanitizers | --windows | --package
#                                   one stage alone (--windows and --package build the native
#                                   programs they need first, without running the native tests)
#
# Warnings are errors in every build here (KORDEX_WERROR, which a user's or a packager's build leaves
# off). Each stage prints its build and test time and the CPU time it took; the table of all of them
# comes last.
#
# How CI is kept short (a fresh clone on an idle machine with 2 cores, no cache), and why each step
# is safe (the figures: TIMES below):
#   - ccache (scripts/setup.sh installs it; CMakeLists.txt compiles through it). A cold run gains
#     nothing; a second run on the same machine compiles only what changed. Keyed on the clone's own
#     folder (CCACHE_BASEDIR, no working directory in the hash), so a fresh clone elsewhere on the
#     same machine finds the same entries. (Tests therefore never find their files through
#     __FILE__, which the base folder makes relative: CMake hands them KORDEX_TESTS_DIR.)
#   - One plain build catches a missing include: the native tree compiles every portable file of the
#     programs on its own, with the usual warnings (line tables only, -g1: what a backtrace needs,
#     less to compile). No unity builds or precompiled headers for them: they would hide such a fault.
#   - The test programs are compiled in batches of eight files (KORDEX_UNITY_TESTS, every tree): most
#     of a test file's time went to what all of them include and instantiate alike (GoogleTest,
#     JSON, regular expressions; a test file of 5 cases took 21 s at -O2, 13 s of it for those).
#     tests/policy's six files took 34.8 s of CPU one by one and 12.9 s as one batch. The cost: a
#     test file that lacks an include of its own may compile in its batch (the tests are no
#     product), and two test files of one program must not define the same name in their unnamed
#     namespaces (shared helpers go to the folder's header).
#   - The sanitizer trees build only the test programs they run, with line tables only (-g1): ASan+UBSan
#     at -O0, TSan at -O1, without -Wmaybe-uninitialized (see sanitizer_build). UBSan's checks are
#     what the optimiser struggles with: one test file (tests/policy/WritePolicyTest.cpp, one core)
#     compiled in 17.4 s under ASan+UBSan at -O1 and 9.2 s at -O0 (ASan alone 8.7 s at -O1, the
#     plain -O2 -g1 tree 8.6 s, with UBSan added there 23.4 s: so UBSan stays in the ASan tree). The
#     tests wait on simulated instruments, so -O0's slower code costs them little. TSan at -O1 is
#     cheap already (6.0 s) and keeps its usual level.
#   - The sanitizers run where they can find faults: ASan+UBSan every in-process test program
#     (protocol, platform, catalogue, engine, link, records, policy, sim, ui rules, the in-process end-to-end
#     tests, and the tool's in-process suites), TSan the threaded ones (link, policy, the in-process
#     end-to-end tests, and the inventory, whose kordex-cli reads on many threads). The tool's other
#     tests start kordex-cli and kordex-sim as processes and wait on their real time: they run in the
#     plain pass only; under a sanitizer they repeated the same waits, while the session, policy and
#     engine they drive are the ones the in-process tests cover under both sanitizers.
#   - Tests that wait on simulated instruments run three at a time per core (native) or two
#     (sanitizers): they use little CPU.
#   - The fuzz targets are built alone (not the whole tree again with clang) and run at once.
#   - One Windows tree, in Release, for both the tests under Wine and the packages, and the native
#     tree, with Debian's hardening flags, for both the native tests and the Debian package: the
#     packages are made from the very programs the tests ran (KORDEX_PACKAGE_WINDOWS_TREE,
#     KORDEX_PACKAGE_NATIVE_TREE), so no source is compiled twice for them.
#   - Overlapped: each build after the first runs beside the tests before it, at the lowest priority
#     (nice 19), so that it takes only the idle time: the fuzzers beside the sanitizers' tests, with
#     the TSan and the Windows builds. Nothing CPU-bound
#     runs beside the tests under Wine, even at nice 19: with two such processes beside them,
#     kordex-cli.exe's inventory under Wine lost a reply in 2 of 5 runs (0 of 4 without), and with
#     the fuzzers beside the window tests one PlugAndPlay under Wine missed its 60 s deadline
#     (about 25 s alone). Native tests keep their time with a build beside them.
#   - The program's window tests run as two halves side by side, each in a Wine prefix and display
#     of its own (tests/gui/run-gui.sh, KORDEX_GUI_PART): they wait on their instruments in real
#     time. With 20 cases, one after the other took 290 s on two cores and side by side 158 s; the
#     26 of today take 186 s and 202 s side by side. (35 cases with Managed=N: 138 s and 138 s.)
#
# TIMES: a fresh clone's full run on two cores (taskset -c 0,1 on a larger machine whose other cores
# were busy), ccache empty; wall time of each step, and in brackets the CPU of its processes. "Waited"
# is the wait for a build that ran beside the tests before it. Before: the native tests, the fuzzers
# and the packages' build as they were (ASan+UBSan at -O1, the window tests one after the other, the
# fuzzers and the packages' build beside the tests under Wine); after: as now.
#
#   step                                        before (297 native tests)            after (317)
#   build native                                247 s (490)                          260 s (517)
#   test native, asan build beside              105 s (14)                           105 s (14)
#   build asan, waited                          340 s (861)                          155 s (497)
#   test asan, tsan build beside (after: and    60 s (13)                            63 s (20)
#     the fuzzers, the packages' native build)
#   build tsan, fuzzers, packages' build, waited 131 s (360, tsan alone)             232 s (565)
#   test tsan, windows build beside              58 s (9)                             58 s (8)
#   build windows, waited                       191 s (487)                          223 s (550)
#   test windows                                 52 s (7), fuzzers etc. beside        56 s (8), alone
#   fuzzers, packages' native build, waited     113 s (294)                          (beside asan's tests)
#   window tests under Xvfb                     308 s (36), one after the other      206 s (53), two halves
#   package                                      24 s (18)                            29 s (23)
#   all                                        1629 s (27 min)                      1388 s (23 min)
#
# A second run on the same machine (a fresh clone, one source file changed, ccache warm: 517 of 570
# compiles hit): 643 s (11 min): build native 83 s, its tests 105 s, asan 65 s, tsan waited 49 s and
# its tests 58 s, windows (built by then) 54 s, window tests 203 s, package 24 s. The test sources
# miss the cache in every tree: CMake hands them their clone's absolute paths as definitions.
#
# With the record written ahead, the guide, the window at every scale and the inventory's rework (350
# native tests), on an idle 2-core machine: cold, build native 386 s (682), test native 117 s, build
# asan waited 300 s (764), test asan 77 s (that run stopped there: the TSan build's times-file race,
# mended since). A fresh clone with native, asan and windows in the cache and TSan cold: 1201 s
# (20 min): build native 107 s, test native 116 s, asan waited 33 s, test asan 74 s, tsan waited 294 s
# (678), test tsan 62 s, windows waited 122 s (340), test windows 67 s, window tests 282 s (three runs
# now: the halves and the scale's), package 44 s. A whole cold run is likely past 25 min again.
#
# With the test programs compiled in batches, each sanitizer building only the programs it runs,
# and the Debian package made of the native tree (364 native tests), a fresh clone in a 0700 folder
# with ccache switched off (CCACHE_DISABLE=1: as cold as a new machine), packages installed: 1197 s
# (20 min): build native 198 s (386), test native 117 s, asan waited 69 s (322), test asan 73 s,
# tsan and fuzzers waited 101 s (284), test tsan 61 s, windows waited 167 s (425), test windows 68 s,
# window tests 305 s (the two halves 196 s and 304 s), package 38 s. Since then the program's window
# tests run with Wine drawing the frames itself (run-gui.sh, Managed=N): no 2 s wait for a window
# manager at each box and dialog, and the two halves took 138 s side by side. A fresh clone of that
# state with ccache partly warm (62 % hits, the sanitizer trees cold): 957 s (16 min), window tests
# 206 s (the halves 140 s and 141 s side by side, then the framework's 25 s and the scale's 63 s).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

stage=all
case "${1:-}" in
  "") ;;
  --quick | --native) stage=native ;;
  --sanitizers) stage=sanitizers ;;
  --windows) stage=windows ;;
  --package) stage=package ;;
  *)
    echo "usage: scripts/test.sh [--quick | --native | --sanitizers | --windows | --package]" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
# Most tests wait on simulated instruments in real time (a frame every 20 ms, replies paced like the
# serial line) and use little CPU: three at a time per core keeps the cores busy without starving a
# test that is timing its link. The sanitizers' own slowdown leaves room for two per core.
waiting_jobs=$((jobs * 3))
sanitizer_jobs=$((jobs * 2))
export CTEST_OUTPUT_ON_FAILURE=1
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
ccache -z >/dev/null 2>&1 || true

# ---- timing: wall and CPU time (of the processes this script waited for) per step ---------------
table=()
times_file=$(mktemp)
cpu_now() { # sets cpu: seconds of user + system time of the finished children so far
  # `times` must run in this shell itself: in a subshell it would count that subshell's children.
  times >"$times_file"
  local u s
  { read -r _ _; read -r u s; } <"$times_file"
  cpu=$(awk -v u="$u" -v s="$s" 'function sec(t, a) { split(t, a, "m"); return a[1] * 60 + substr(a[2], 1, length(a[2]) - 1) }
    BEGIN { printf "%.0f", sec(u) + sec(s) }')
}
mark_wall=$SECONDS
cpu_now
mark_cpu=$cpu
step_done() { # name: the time since the last step
  cpu_now
  local line
  line=$(printf '%-34s %6d s wall %6d s cpu' "$1" $((SECONDS - mark_wall)) $((cpu - mark_cpu)))
  echo "== time: $line"
  table+=("$line")
  mark_wall=$SECONDS
  mark_cpu=$cpu
}
print_table() {
  echo "== time of each step (wall, and CPU of the finished processes; load now $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '   %s\n' "${table[@]}"
  if command -v ccache >/dev/null; then
    echo "== ccache: $(ccache -s 2>/dev/null | grep -E '^ *Hits:' | head -1 | tr -s ' ')"
  fi
}
# Work left running beside the tests (see windows) ends with the run, however it ends.
trap 'print_table; rm -f "$times_file"; kill $(jobs -p) 2>/dev/null || true' EXIT

configure() { # dir, then cmake options
  local dir=$1
  shift
  echo "== configure $dir"
  cmake -S "$root" -B "$root/build/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORDEX_WERROR=ON \
    -DKORDEX_UNITY_TESTS=ON "$@" >/dev/null
}
compile() { # dir, then targets (none: all)
  local dir=$1
  shift
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  echo "== build $dir"
  cmake --build "$root/build/$dir" -j "$jobs" "${targets[@]}"
  step_done "build $dir"
}

# ---- native ---------------------------------------------------------------------------------------
native_build() {
  # The benchmarks are only built here, never run. Line tables only (-g1) rather than full debug
  # information: what a failing test's backtrace needs, at less compile time (scripts/test.sh
  # builds to test; a developer's own tree keeps the usual -g).
  # With Debian's hardening flags (stack protector, fortified functions, full RELRO), as the Debian
  # package is built: the package is made of this tree's programs (KORDEX_PACKAGE_NATIVE_TREE), the
  # very ones the tests ran, rather than a Release build of the same sources (stripped there). Given
  # on the command line, so that a tree configured before takes them too.
  local cxxflags ldflags
  cxxflags="$(DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" dpkg-buildflags --get CPPFLAGS)"
  cxxflags+=" $(DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" DEB_CXXFLAGS_MAINT_STRIP="-g -O2" dpkg-buildflags --get CXXFLAGS)"
  ldflags="$(DEB_BUILD_MAINT_OPTIONS="hardening=+all" dpkg-buildflags --get LDFLAGS)"
  configure native -DKORDEX_BUILD_BENCH=ON -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  compile native
}
native_test() {
  echo "== test native"
  ctest --test-dir build/native -j "$waiting_jobs" --timeout 300
  step_done "test native"
}

# ---- sanitizers -----------------------------------------------------------------------------------
# The in-process test programs, by label (tests/CMakeLists.txt: one program per folder of tests/, and
# the tool's tests in three): ASan+UBSan runs them all, TSan those with threads. Of the tool's tests
# ASan+UBSan runs those in process (cliunit), TSan the inventory's (clifleet), whose kordex-cli reads
# many instruments on threads of its own (the TSan tree's kordex-cli). The others start kordex-cli and
# kordex-sim and wait on them (plain pass only; among them the paused-tool test, a minute of real
# pauses).
asan_programs=(protocol platform catalogue engine link records policy sim e2e ui cliunit)
tsan_programs=(link policy e2e clifleet)
sanitizer_args() { # name: sets sanitize, options, programs of that pass
  case $1 in
    asan)
      sanitize=address,undefined
      options="ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      programs=("${asan_programs[@]}")
      ;;
    tsan)
      sanitize=thread
      options="TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
      programs=("${tsan_programs[@]}")
      ;;
  esac
}
sanitizer_build() { # asan | tsan
  local name=$1 sanitize options programs targets=()
  sanitizer_args "$name"
  for p in "${programs[@]}"; do targets+=("kordex_tests_$p"); done
  # -O0 (ASan+UBSan) or -O1 (TSan) and line tables only (-g1): what a sanitizer's report needs, at
  # less compile time than the native tree's -O2 (see the opening comment). Without
  # -Wmaybe-uninitialized: the sanitizers' instrumentation makes GCC see uninitialised reads in the
  # standard library (<regex>) that are not there; the plain native build keeps the warning.
  local level=-O1
  [ "$name" = asan ] && level=-O0
  local flags="$level -g1 -Wno-maybe-uninitialized"
  configure "$name" -DKORDEX_SANITIZE="$sanitize" -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_CXX_FLAGS_SANITIZE="$flags" -DCMAKE_C_FLAGS_SANITIZE="$flags"
  compile "$name" "${targets[@]}"
}
sanitizer_test() { # asan | tsan
  local name=$1 sanitize options programs
  sanitizer_args "$name"
  echo "== test $name: ${programs[*]}"
  local regex
  regex="^($(
    IFS='|'
    echo "${programs[*]}"
  ))\$"
  # shellcheck disable=SC2086 # the options are words of their own
  env $options ctest --test-dir "build/$name" -j "$sanitizer_jobs" --timeout 600 -L "$regex"
  step_done "test $name"
}

# ---- work beside the tests ------------------------------------------------------------------------
# Most test passes wait on simulated instruments and use little CPU: the next build runs beside them
# in the background at the lowest priority (nice 19), so that it takes only the idle time and never
# slows a test that is timing its link. Its output goes to build/aside/NAME.log, shown when joined.
declare -A aside_pid
beside() { # name, function and its arguments
  local name=$1
  shift
  mkdir -p "$root/build/aside"
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    # A times file of its own: two of these start at once, and one's `times` emptying the shared
    # file while the other read it ended that one at its first step, with nothing in its log.
    times_file="$root/build/aside/$name.times"
    cpu_now # this subshell counts its own children from here
    mark_cpu=$cpu
    mark_wall=$SECONDS
    "$@"
  ) >"$root/build/aside/$name.log" 2>&1 &
  aside_pid[$name]=$!
  echo "== beside the next tests, at the lowest priority: $name"
}
joined() { # name: waits for it, shows what it printed; fails the run if it failed
  local name=$1 failed=0
  wait "${aside_pid[$name]}" || failed=1
  echo "== $name (beside the tests before):"
  sed 's/^/   | /' "$root/build/aside/$name.log"
  step_done "$name (joined)" # wall: the wait after the tests; CPU: all of it
  [ $failed -eq 0 ] || { echo "== $name failed" >&2; exit 1; }
}

# ---- fuzzers --------------------------------------------------------------------------------------
fuzz_build() {
  configure fuzz -DCMAKE_CXX_COMPILER=clang++ -DKORDEX_FUZZ=ON -DKORDEX_BUILD_TESTS=OFF
  compile fuzz fuzz_frame_reader fuzz_backup_parser
}
fuzz_run() { # the fuzz targets, all at once, for KORDEX_FUZZ_SECONDS each
  local seconds=${KORDEX_FUZZ_SECONDS:-60}
  local pids=() names=()
  for f in $(find build/fuzz -maxdepth 3 -type f -name 'fuzz_*' -perm -u+x | sort); do
    local n
    n=$(basename "$f")
    echo "== fuzz $n for ${seconds}s"
    mkdir -p "build/fuzz/corpus-$n"
    "$f" -max_total_time="$seconds" -print_final_stats=1 "build/fuzz/corpus-$n" >"build/fuzz/$n.log" 2>&1 &
    pids+=($!)
    names+=("$n")
  done
  local failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then failed=1; fi
    echo "== fuzz ${names[$i]}:"
    tail -n 12 "build/fuzz/${names[$i]}.log"
  done
  [ $failed -eq 0 ] || { echo "== a fuzz target failed" >&2; return 1; }
}
fuzz() {
  fuzz_build
  fuzz_run
  step_done "fuzz run"
}

# ---- windows --------------------------------------------------------------------------------------
windows_build() {
  # Release: the programs the packages are made of. The benchmark program is built (never run) so
  # that its Windows side keeps compiling.
  echo "== configure windows"
  cmake -S "$root" -B "$root/build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORDEX_WERROR=ON \
    --toolchain "$root/cmake/mingw-w64.cmake" -DKORDEX_NATIVE_DIR="$root/build/native" -DKORDEX_BUILD_BENCH=ON \
    -DKORDEX_UNITY_TESTS=ON >/dev/null
  compile windows
}
windows_test() {
  echo "== Wine prefix of build/windows (made on first use)"
  bash scripts/wine-run.sh "$root/build/windows/wine" --prepare
  # The second half of the window tests has a prefix of its own (tests/gui/CMakeLists.txt): made
  # now, so that the window tests do not wait for it.
  bash scripts/wine-run.sh "$root/build/windows/wine-app2" --prepare
  # And the window tests of the screen's scale (tests/gui/run-gui-dpi.sh) have one too.
  bash scripts/wine-run.sh "$root/build/windows/wine-dpi" --prepare
  echo "== test windows (under Wine)"
  ctest --test-dir build/windows -j "$jobs" --timeout 600 -LE gui
  step_done "test windows"
}
windows_gui_test() {
  # The window tests come last, under Xvfb: a Wine session that display-less programs started
  # cannot create windows, so the build tree's sessions are ended first. The GUI runs time their
  # link against simulated instruments: nothing runs beside them (see the opening comment). The
  # program's window tests run as two halves side by side, each in a Wine directory, prefix and
  # display of its own (tests/gui/CMakeLists.txt): they wait on their instruments in real time, and
  # the programs that share a prefix keep each other apart with a resource lock.
  local w
  for w in wine wine-app2; do
    WINEPREFIX="$root/build/windows/$w/prefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$root/build/windows/$w/prefix" wineserver -w 2>/dev/null || true
  done
  echo "== test windows: windows under Xvfb"
  ctest --test-dir build/windows -j 2 --timeout 600 -L gui
  step_done "test windows: windows"
}

# ---- package --------------------------------------------------------------------------------------
package() {
  echo "== releases: build, install and use each"
  if [ -f "$root/build/windows/ui/kordex.exe" ] &&
    grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$root/build/windows/CMakeCache.txt"; then
    local native_tree=""
    [ ! -f "$root/build/native/CMakeCache.txt" ] || native_tree=$root/build/native
    KORDEX_PACKAGE_WINDOWS_TREE=$root/build/windows KORDEX_PACKAGE_NATIVE_TREE=$native_tree bash tests/package/run.sh
  else
    bash tests/package/run.sh
  fi
  step_done "package"
}

case $stage in
  native)
    native_build
    native_test
    ;;
  sanitizers)
    sanitizer_build asan
    sanitizer_test asan
    sanitizer_build tsan
    sanitizer_test tsan
    fuzz
    ;;
  windows)
    native_build
    windows_build
    windows_test
    windows_gui_test
    ;;
  package)
    package
    ;;
  all)
    # Each build but the first runs beside the tests before it (see beside); the fuzzers beside the
    # sanitizers' tests, with the TSan and Windows builds.
    # The tests under Wine, with and without windows, run with nothing beside them.
    native_build
    beside "build asan" sanitizer_build asan
    native_test
    joined "build asan"
    beside "build tsan" sanitizer_build tsan
    beside "fuzz" fuzz
    sanitizer_test asan
    joined "build tsan"
    beside "build windows" windows_build
    sanitizer_test tsan
    joined "build windows"
    joined "fuzz"
    windows_test
    windows_gui_test
    package
    echo "== all tests passed"
    ;;
esac
