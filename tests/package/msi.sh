#!/usr/bin/env bash
# Installs the Windows Installer package under Wine in a fresh prefix, as an IT department would
# (silently), and uses what it installed:
#   msi.sh MSI VERSION NEWER_MSI NEWER_VERSION OLDER_MSI KORDEX_SIM CONNECT_WINDOW_EXE
# - msiexec /i MSI /qn: the program files in C:\Program Files\Kordex, the Start-menu shortcut, the
#   Add/Remove Programs entry with name, version, publisher and icon;
# - the installed kordex-cli.exe prints VERSION and reads a simulated instrument through a COM port;
# - the installed kordex.exe opens its window (under Xvfb) and connects to the same instrument;
# - NEWER_MSI over it: one entry, with NEWER_VERSION, and the new files;
# - OLDER_MSI over that: refused, with its message, and the newer one stays;
# - msiexec /x /qn: no file, shortcut or entry left.
set -euo pipefail
msi=$(realpath "$1")
version=$2
newer=$(realpath "$3")
newer_version=$4
older=$(realpath "$5")
sim=$(realpath "$6")
connect=$(realpath "$7")
root=$(cd "$(dirname "$0")/../.." && pwd)

test_name=msi
source "$root/tests/package/wine-scratch.sh"
export KORDEX_WINE_PERSIST=5
run() { bash "$root/scripts/wine-run.sh" "$wd" "$@"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
end_session() {
  WINEPREFIX="$wd/prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$wd/prefix" wineserver -w 2>/dev/null || true
}

com=$(bash "$root/tests/win/com-port.sh" PACKAGE)
instrument=$root/sim/instruments/three-modules.json
drive=$wd/prefix/drive_c
dir="$drive/Program Files/Kordex"
# The Start-menu shortcut: all users' menu on Windows (a per-machine package); Wine puts it into
# the installing user's menu.
shortcuts=("$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Kordex.lnk"
  "$drive/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kordex.lnk")
shortcut() { for l in "${shortcuts[@]}"; do if [ -s "$l" ]; then echo "$l"; return; fi; done; }
guide_shortcut() { for l in "${shortcuts[@]}"; do l=${l%/Kordex.lnk}/"Руководство Kordex.lnk"; if [ -s "$l" ]; then echo "$l"; return; fi; done; }
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

entries() { # the Add/Remove Programs entries named Kordex, one block of values each
  run reg query "$uninstall" /s | tr -d '\r' |
    awk '/^HKEY_/ {key=$0; next} /DisplayName/ && $NF == "Kordex" {print key}'
}
value() { # entry key, value name
  run reg query "$1" /v "$2" | tr -d '\r' | awk -v n="$2" '$1 == n {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print; exit}'
}
product_icon() { # the icon that Add/Remove Programs shows: the product's ProductIcon (ARPPRODUCTICON)
  run reg query 'HKCR\Installer\Products' /s | tr -d '\r' |
    awk '/^HKEY_/ {icon=""; name=""} $1 == "ProductIcon" {sub(/^ *[^ ]+ +[^ ]+ +/, ""); icon=$0}
         $1 == "ProductName" && $NF == "Kordex" {name=1} name && icon != "" {print icon; exit}'
}

echo "== msi: fresh Wine prefix"
started=$SECONDS
run --prepare
[ ! -e "$dir" ] || fail "the fresh prefix already has $dir"

echo "== msi: msiexec /i $(basename "$msi") /qn"
run msiexec /i "$(winpath "$msi")" /qn /l*v "$(winpath "$tmp/install.log")" ||
  fail "msiexec /i ended with $? (log: $(tail -5 "$tmp/install.log" 2>/dev/null | iconv -f UTF-16LE -t UTF-8 2>/dev/null))"
for f in kordex.exe kordex-cli.exe README.txt LICENSE.txt kordex-guide.html; do
  [ -s "$dir/$f" ] || fail "no $f in C:\\Program Files\\Kordex"
done
# The user's guide's shortcut, under its Russian name, leads to the guide beside the programs.
guide_lnk=$(guide_shortcut)
[ -n "$guide_lnk" ] || fail "no Start-menu shortcut «Руководство Kordex.lnk»"
[[ "$(strings "$guide_lnk")" == *'C:\Program Files\Kordex\kordex-guide.html'* ]] ||
  fail "the guide's shortcut does not lead to C:\Program Files\Kordex\kordex-guide.html"
readme_of() { head -1 "$dir/README.txt" | tr -d '\r'; }
[ "$(readme_of)" = "Kordex $version" ] || fail "README.txt is that of '$(readme_of)', not $version"
lnk=$(shortcut)
[ -n "$lnk" ] || fail "no Start-menu shortcut Kordex.lnk"
# The shortcut points at the installed program, with its icon.
target=$(strings "$lnk")
[[ "$target" == *'C:\Program Files\Kordex\kordex.exe'* ]] || fail "the shortcut does not lead to C:\Program Files\Kordex\kordex.exe"
mapfile -t keys < <(entries)
[ ${#keys[@]} -eq 1 ] || fail "${#keys[@]} Add/Remove Programs entries named Kordex, not 1"
[ "$(value "${keys[0]}" DisplayVersion)" = "$version" ] || fail "the entry's version is '$(value "${keys[0]}" DisplayVersion)', not $version"
[ "$(value "${keys[0]}" Publisher)" = "Kordex" ] || fail "the entry's publisher is '$(value "${keys[0]}" Publisher)'"
icon=$(product_icon)
[ -n "$icon" ] || fail "the entry has no icon"
icon_file="$drive/$(printf '%s' "${icon#C:\\}" | tr '\\' /)"
[ -s "$icon_file" ] || fail "the entry's icon $icon is not there"
echo "   files, shortcut ${lnk#"$drive"/}, entry ${keys[0]##*\\} (version $version, icon $icon)"

echo "== msi: the installed kordex-cli.exe"
said=$(run "C:\\Program Files\\Kordex\\kordex-cli.exe" --version | tr -d '\r')
[ "$said" = "kordex-cli $version" ] || fail "kordex-cli.exe --version says '$said'"
bash "$root/tests/win/with-sims.sh" "$wd" "$sim" --sim "$com" "--instrument $instrument" -- \
  bash "$root/scripts/wine-run.sh" "$wd" "C:\\Program Files\\Kordex\\kordex-cli.exe" read --port "COM$com" \
  >"$tmp/read.out" 2>&1 || { cat "$tmp/read.out"; fail "kordex-cli.exe read --port COM$com failed"; }
tr -d '\r' <"$tmp/read.out"
# The three modules of sim/instruments/three-modules.json, by serial number.
table=$(tr -d '\r' <"$tmp/read.out")
for serial in 10203 20304 30405; do
  grep -Eq "^ *$serial " <<<"$table" || fail "kordex-cli.exe did not show the module $serial"
done

echo "== msi: the installed kordex.exe under Xvfb, connecting to COM$com"
end_session # a session started without a display cannot open windows
cat >"$tmp/window.sh" <<WINDOW
#!/usr/bin/env bash
timeout 150 bash "$root/scripts/wine-run.sh" "$wd" "C:\\\\Program Files\\\\Kordex\\\\kordex.exe" &
program=\$!
timeout 120 bash "$root/scripts/wine-run.sh" "$wd" "$(winpath "$connect")" "COM$com" 90
rc=\$?
WINEPREFIX="$wd/prefix" wineserver -k 2>/dev/null
kill \$program 2>/dev/null
wait \$program
exit \$rc
WINDOW
xvfb-run -a -s "-screen 0 1280x800x24" bash "$root/tests/win/with-sims.sh" "$wd" "$sim" \
  --sim "$com" "--instrument $instrument" -- bash "$tmp/window.sh" >"$tmp/window.out" 2>&1 ||
  { tr -d '\r' <"$tmp/window.out"; fail "the installed kordex.exe did not connect"; }
tr -d '\r' <"$tmp/window.out"
end_session

echo "== msi: $newer_version over $version"
run msiexec /i "$(winpath "$newer")" /qn /l*v "$(winpath "$tmp/upgrade.log")" || fail "the newer package did not install ($?)"
mapfile -t keys < <(entries)
[ ${#keys[@]} -eq 1 ] || fail "${#keys[@]} entries after the upgrade, not 1"
[ "$(value "${keys[0]}" DisplayVersion)" = "$newer_version" ] || fail "after the upgrade the entry says '$(value "${keys[0]}" DisplayVersion)'"
[ "$(readme_of)" = "Kordex $newer_version" ] || fail "README.txt is not the newer one after the upgrade"
[ -s "$dir/kordex.exe" ] && [ -s "$dir/kordex-cli.exe" ] && [ -n "$(shortcut)" ] || fail "program files or shortcut missing after the upgrade"
echo "   one entry, version $newer_version, the new files"

echo "== msi: $(basename "$older") over $newer_version (must be refused)"
# The refusal is the launch condition that MajorUpgrade writes, with its message: in the package.
refusal=$(msiinfo export "$older" LaunchCondition | tr -d '\r' | awk -F'\t' '$1 == "NOT WIX_DOWNGRADE_DETECTED" {print $2}')
[[ "$refusal" == "A newer version of Kordex is already installed"* ]] || fail "the package has no refusal message for a downgrade ('$refusal')"
if run msiexec /i "$(winpath "$older")" /qn /l*v "$(winpath "$tmp/downgrade.log")"; then
  fail "the older package installed over the newer one"
else
  echo "   msiexec ended with $? (Windows: 1603, with the message \"$refusal\")"
fi
# Wine's log of a quiet install does not carry the message; it shows the newer version found and
# the launch conditions ending the install.
log=$(tr -d '\r' <"$tmp/downgrade.log")
grep -q '^Property(S): WIX_DOWNGRADE_DETECTED = {' <<<"$log" || fail "the newer version was not detected: $log"
grep -q 'InstallFiles' <<<"$log" && fail "the older package got as far as installing files"
mapfile -t keys < <(entries)
[ ${#keys[@]} -eq 1 ] && [ "$(value "${keys[0]}" DisplayVersion)" = "$newer_version" ] ||
  fail "the refused older package changed the entries"
[ "$(readme_of)" = "Kordex $newer_version" ] || fail "the refused older package changed the files"

echo "== msi: msiexec /x /qn"
run msiexec /x "$(winpath "$newer")" /qn /l*v "$(winpath "$tmp/uninstall.log")" || fail "msiexec /x ended with $?"
[ ! -e "$dir" ] || fail "left behind: $(ls -A "$dir")"
[ -z "$(shortcut)" ] || fail "the shortcut is left behind"
[ -z "$(guide_shortcut)" ] || fail "the guide's shortcut is left behind"
[ -z "$(product_icon)" ] || fail "the product's registration is left behind"
mapfile -t keys < <(entries)
[ ${#keys[@]} -eq 0 ] || fail "the Add/Remove Programs entry is left behind"
echo "== msi: passed in $((SECONDS - started)) s"
