#!/usr/bin/env bash
# The release stage of CI (scripts/test.sh --package): builds the releases once with
# scripts/package.sh, then proves each by installing and running it as its user would, the four
# proofs at the same time (none shares a Wine prefix or a display with another):
#   msi.sh   the Windows Installer package under Wine, with an upgrade, a refused downgrade and removal
#   zip.sh   the portable zip from a folder named with spaces and Cyrillic letters
#   deb.sh   the Debian package: dpkg -i, use, dpkg -r
#   sign.sh  Authenticode signing with a throwaway certificate
# The newer and older packages of the upgrade test are the same program files packed again with
# other version numbers (scripts/package.sh --msi): no second compile.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
started=$SECONDS

bash scripts/package.sh
dist=$root/build/dist
work=$root/build/package
native=${KORDEX_PACKAGE_NATIVE_TREE:-$work/native}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
echo "== package: $((SECONDS - started)) s to build the releases of $version"

IFS=. read -r major minor patch _ <<<"$version"
newer=$major.$minor.$((patch + 1))
if [ "$patch" -gt 0 ]; then older=$major.$minor.$((patch - 1))
elif [ "$minor" -gt 0 ]; then older=$major.$((minor - 1)).0
else older=$((major - 1)).99.0
fi
bash scripts/package.sh --msi "$newer" "$work/upgrade" >/dev/null
bash scripts/package.sh --msi "$older" "$work/upgrade" >/dev/null
echo "== package: $newer and $older packed again for the upgrade test"

# The user at the window: a small Windows program that presses the installed program's buttons.
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -municode -static -I "$root" -I "${KORDEX_PACKAGE_WINDOWS_TREE:-$work/windows}/generated" \
  tests/package/ConnectWindow.cpp -o "$work/connect-window.exe"

sim=$native/sim/kordex-sim
logs=$work/logs
rm -rf "$logs"
mkdir -p "$logs"
declare -A pids
bash tests/package/msi.sh "$dist/kordex-$version-x64.msi" "$version" "$work/upgrade/kordex-$newer-x64.msi" "$newer" \
  "$work/upgrade/kordex-$older-x64.msi" "$sim" "$work/connect-window.exe" >"$logs/msi.log" 2>&1 &
pids[msi]=$!
bash tests/package/zip.sh "$dist/kordex-$version-x64.zip" "$version" "$dist/kordex-$version-x64.msi" "$sim" \
  >"$logs/zip.log" 2>&1 &
pids[zip]=$!
bash tests/package/deb.sh "$dist/kordex_${version}_amd64.deb" "$version" >"$logs/deb.log" 2>&1 &
pids[deb]=$!
bash tests/package/sign.sh "$version" >"$logs/sign.log" 2>&1 &
pids[sign]=$!

failed=()
for name in msi zip deb sign; do
  if wait "${pids[$name]}"; then status=passed; else status=FAILED; failed+=("$name"); fi
  echo "== package install test $name: $status"
  sed 's/^/   | /' "$logs/$name.log"
done
echo "== package stage: $((SECONDS - started)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "== package install tests failed: ${failed[*]}" >&2
  exit 1
fi
