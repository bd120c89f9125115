#!/usr/bin/env bash
# Unpacks the portable zip into a folder whose path has spaces and Cyrillic letters and runs the
# kordex-cli.exe in it under Wine (a prefix of its own), as from a USB stick:
#   zip.sh ZIP VERSION MSI KORDEX_SIM
# Its programs must be those of the MSI, byte for byte; --version names VERSION; it reads a
# simulated instrument through a COM port.
set -euo pipefail
zip=$(realpath "$1")
version=$2
msi=$(realpath "$3")
sim=$(realpath "$4")
root=$(cd "$(dirname "$0")/../.." && pwd)

test_name=zip
source "$root/tests/package/wine-scratch.sh"
export KORDEX_WINE_PERSIST=5
started=$SECONDS

stick="$tmp/Флешка инженера/Программы Кордекс"
mkdir -p "$stick"
unzip -q "$zip" -d "$stick"
home="$stick/kordex-$version"
for f in kordex.exe kordex-cli.exe README.txt LICENSE.txt kordex-guide.html; do
  [ -s "$home/$f" ] || fail "no kordex-$version/$f in the zip"
done

# The same program files as the installer's.
msiextract -C "$tmp/msi" "$msi" >/dev/null
for f in kordex.exe kordex-cli.exe kordex-guide.html; do
  from_msi=$(find "$tmp/msi" -name "$f" -type f | head -1)
  [ -n "$from_msi" ] || fail "no $f in the MSI"
  cmp -s "$home/$f" "$from_msi" || fail "$f of the zip is not that of the MSI"
done

echo "== zip: kordex-cli.exe from $home"
said=$(bash "$root/scripts/wine-run.sh" "$wd" "$home/kordex-cli.exe" --version | tr -d '\r')
[ "$said" = "kordex-cli $version" ] || fail "kordex-cli.exe --version says '$said'"
com=$(bash "$root/tests/win/com-port.sh" PACKAGE)
bash "$root/tests/win/with-sims.sh" "$wd" "$sim" --sim "$com" "--instrument $root/sim/instruments/three-modules.json" -- \
  bash "$root/scripts/wine-run.sh" "$wd" "$home/kordex-cli.exe" read --port "COM$com" --csv >"$tmp/read.out" 2>&1 ||
  { cat "$tmp/read.out"; fail "kordex-cli.exe read --port COM$com failed"; }
tr -d '\r' <"$tmp/read.out"
# The three modules of sim/instruments/three-modules.json, by serial number (first column).
[ "$(tr -d '\r' <"$tmp/read.out" | tail -n +2 | cut -d, -f1 | sort | tr '\n' ' ')" = "10203 20304 30405 " ] ||
  fail "kordex-cli.exe did not list the instrument's three modules"
echo "== zip: passed in $((SECONDS - started)) s"
